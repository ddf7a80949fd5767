// The vector instructions that the byte loops may use (the reader's scan for
// line stops, the replacement kernels). Each loop takes its level as a
// parameter, so that a test can run every level this processor has, not only
// the best one; which levels this processor runs is the host's to say
// (platform/processor.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Only x86-64 has loops of its own; elsewhere every level is the portable one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CHRSUB_X86_VECTORS 1
#else
#define CHRSUB_X86_VECTORS 0
#endif

namespace chrsub::base {

// Each level has the instructions of the levels below it.
enum class Vectors : unsigned char {
    portable,  // plain C++: what runs on any processor
    sse2,      // 16-byte vectors
    ssse3,     // 16-byte vectors with byte shuffles
    avx2,      // 32-byte vectors, and the bit counts (popcnt, bmi) that come with them
    avx512,    // 64-byte compares into mask registers (AVX-512 F and BW); else as avx2
};

inline constexpr std::array<Vectors, 5> every_vectors_level{Vectors::portable, Vectors::sse2, Vectors::ssse3,
                                                            Vectors::avx2, Vectors::avx512};

constexpr std::string_view name_of(Vectors level) {
    constexpr std::array<std::string_view, 5> names{"portable", "sse2", "ssse3", "avx2", "avx512"};
    return names[static_cast<std::size_t>(level)];
}

}  // namespace chrsub::base
