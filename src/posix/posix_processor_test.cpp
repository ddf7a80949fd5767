/*
 * Checks the vector level processor_vectors picks against one worked out separately from the
 * compiler's processor queries, or against portable in builds without x86 vectors.
 */
#include <gtest/gtest.h>

#include "platform/processor.hpp"
#include "support/vector_levels.hpp"

namespace chrsub::platform {
namespace {

#if CHRSUB_X86_VECTORS
// What the processor itself answers, asked the slow way.
base::Vectors asked_of_the_processor() {
    __builtin_cpu_init();
    // All three are needed for either AVX level: with AVX2 but no BMI1, the answer falls to the
    // SSSE3 check below, as it does in processor_vectors.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi")) {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return base::Vectors::avx512;
        return base::Vectors::avx2;
    }
    if (__builtin_cpu_supports("ssse3")) return base::Vectors::ssse3;
    return base::Vectors::sse2;
}

TEST(ProcessorVectors, TheCLibrarysAnswerIsTheProcessorsOwn) {
    EXPECT_EQ(processor_vectors(), asked_of_the_processor());
}
#else
TEST(ProcessorVectors, OnlyThePortableLoopsRunHere) { EXPECT_EQ(processor_vectors(), base::Vectors::portable); }
#endif

}  // namespace
}  // namespace chrsub::platform
