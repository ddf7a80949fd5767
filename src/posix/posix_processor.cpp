#include "platform/processor.hpp"

#if CHRSUB_X86_VECTORS && __has_include(<sys/platform/x86.h>)
// The header is written for C and for compilers that take C's _Bool in C++.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define CHRSUB_LIBC_KNOWS_FEATURES 1
#else
#define CHRSUB_LIBC_KNOWS_FEATURES 0
#endif

namespace chrsub::platform {

#if CHRSUB_X86_VECTORS && CHRSUB_LIBC_KNOWS_FEATURES
// "Active": the processor has it and the kernel saves its registers.
base::Vectors processor_vectors() {
    if (CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1)) {
        if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW)) return base::Vectors::avx512;
        return base::Vectors::avx2;
    }
    if (CPU_FEATURE_ACTIVE(SSSE3)) return base::Vectors::ssse3;
    return base::Vectors::sse2;
}
#else
// Elsewhere, or with a C library that does not tell: the loops every
// processor runs.
base::Vectors processor_vectors() { return base::Vectors::portable; }
#endif

}  // namespace chrsub::platform
