// Whether this processor has 32-byte vectors, for the byte loops that keep a
// second version for them (x86-64 only; elsewhere the 16-byte or plain loops
// serve).
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CHRSUB_WIDE_VECTORS 1
#include <immintrin.h>
#else
#define CHRSUB_WIDE_VECTORS 0
#endif

namespace chrsub::base {

#if CHRSUB_WIDE_VECTORS
// Asked once, before main.
inline const bool has_wide_vectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#else
inline constexpr bool has_wide_vectors = false;
#endif

}  // namespace chrsub::base
