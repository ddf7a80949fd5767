#include "replacer/replace_line_kernels.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if CHRSUB_X86_VECTORS
#include <immintrin.h>
#endif

namespace chrsub::replacer::kernels {
namespace {

using base::Vectors;

void substitute_portable(const unsigned char* in, std::size_t size, unsigned char* out,
                         unsigned char old_byte, unsigned char new_byte) {
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i] == old_byte ? new_byte : in[i];
}

#if CHRSUB_X86_VECTORS
// A hit turns old_byte into new_byte by flipping the bits in which they
// differ: only and and xor over the compare's mask, which mean the same
// whatever char is. No byte blend: GCC 12 folds one over a compare mask
// wrongly under -funsigned-char, and the 32-byte kernel replaced nothing.
//
// By vectors of 16 bytes (32 with avx2); the last one, which may overlap the
// one before, is read before anything is stored and stored last, so that the
// same place works for `in` and `out`. Shorter runs byte by byte.
void substitute_sse2(const unsigned char* in, std::size_t size, unsigned char* out,
                     unsigned char old_byte, unsigned char new_byte) {
    constexpr std::size_t width = 16;
    if (size < width) {
        substitute_portable(in, size, out, old_byte, new_byte);
        return;
    }
    const __m128i old_bytes = _mm_set1_epi8(static_cast<char>(old_byte));
    const __m128i flips = _mm_set1_epi8(static_cast<char>(old_byte ^ new_byte));
    auto substitute = [&](const unsigned char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, old_bytes), flips));
    };
    const __m128i last = substitute(in + size - width);
    for (std::size_t i = 0; i + width <= size; i += width) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), substitute(in + i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - width), last);
}

__attribute__((target("avx2"))) void substitute_avx2(const unsigned char* in, std::size_t size,
                                                     unsigned char* out, unsigned char old_byte,
                                                     unsigned char new_byte) {
    constexpr std::size_t width = 32;
    if (size < width) {
        substitute_sse2(in, size, out, old_byte, new_byte);
        return;
    }
    const __m256i old_bytes = _mm256_set1_epi8(static_cast<char>(old_byte));
    const __m256i flips = _mm256_set1_epi8(static_cast<char>(old_byte ^ new_byte));
    auto substitute = [&](const unsigned char* at) __attribute__((target("avx2"))) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return _mm256_xor_si256(block, _mm256_and_si256(_mm256_cmpeq_epi8(block, old_bytes), flips));
    };
    const __m256i last = substitute(in + size - width);
    // Two vectors a step, both read before either is stored: with the one
    // more instruction that the flip takes over a blend, one a step was slower.
    std::size_t i = 0;
    for (; i + 2 * width <= size; i += 2 * width) {
        const __m256i first = substitute(in + i);
        const __m256i second = substitute(in + i + width);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + width), second);
    }
    if (i + width <= size) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), substitute(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size - width), last);
}
#endif

// Keeps every byte but old_byte: the write always happens, the output only
// moves on for a kept byte, so there is no branch to mispredict.
unsigned char* compact_bytes(const unsigned char* in, const unsigned char* end, unsigned char* out,
                             unsigned char old_byte) {
    for (; in < end; ++in) {
        unsigned char c = *in;
        *out = c;
        out += c != old_byte;
    }
    return out;
}

// Long stretches between occurrences go by memchr and memmove; after a short
// one the byte loop takes over for a while, so that dense occurrences do not
// pay a call each.
std::size_t remove_bytes_portable(unsigned char* bytes, std::size_t size, unsigned char old_byte) {
    auto* first = static_cast<unsigned char*>(std::memchr(bytes, old_byte, size));
    if (first == nullptr) return size;
    constexpr std::size_t short_stretch = 16;
    constexpr std::size_t byte_loop_span = 256;
    unsigned char* out = first;
    const unsigned char* in = first + 1;
    const unsigned char* end = bytes + size;
    while (in < end) {
        auto* next = static_cast<const unsigned char*>(
            std::memchr(in, old_byte, static_cast<std::size_t>(end - in)));
        const unsigned char* stop = next == nullptr ? end : next;
        std::size_t stretch = static_cast<std::size_t>(stop - in);
        std::memmove(out, in, stretch);
        out += stretch;
        if (next == nullptr) break;
        in = next + 1;
        if (stretch < short_stretch) {
            const unsigned char* span_end =
                static_cast<std::size_t>(end - in) < byte_loop_span ? end : in + byte_loop_span;
            out = compact_bytes(in, span_end, out, old_byte);
            in = span_end;
        }
    }
    return static_cast<std::size_t>(out - bytes);
}

constexpr unsigned char carriage_return = '\r';
constexpr unsigned char line_feed = '\n';

std::size_t end_lines_with_cr_lf_portable(const unsigned char* in, std::size_t size, unsigned char* out) {
    const unsigned char* end = in + size;
    unsigned char* to = out;
    while (in < end) {
        const auto* cr = static_cast<const unsigned char*>(
            std::memchr(in, carriage_return, static_cast<std::size_t>(end - in)));
        const unsigned char* stop = cr == nullptr ? end : cr + 1;
        std::memcpy(to, in, static_cast<std::size_t>(stop - in));
        to += stop - in;
        in = stop;
        if (cr != nullptr && (in == end || *in != line_feed)) *to++ = line_feed;
    }
    return static_cast<std::size_t>(to - out);
}

#if CHRSUB_X86_VECTORS

constexpr std::size_t shuffle_block = 16;

// For each 8-bit mask of bytes to drop, the byte indices of those kept, in
// order, plus `first` (0 for the low half of a block, 8 for the high half),
// padded with 0x80 (a shuffle index that yields 0).
constexpr std::array<std::array<std::uint8_t, 8>, 256> make_keep_table(unsigned first) {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((mask & (1u << i)) == 0) table[mask][kept++] = static_cast<std::uint8_t>(first + i);
        }
        for (; kept < 8; ++kept) table[mask][kept] = 0x80;
    }
    return table;
}

// How many bytes each mask keeps: a table, as a population count is a
// library call on processors not known to have the instruction
// (bench/replace_line_bench.cpp, BM_copy_and_delete).
constexpr std::array<std::uint8_t, 256> make_keep_counts() {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        counts[mask] = static_cast<std::uint8_t>(8 - std::popcount(mask));
    }
    return counts;
}

constexpr auto keep_low = make_keep_table(0);
constexpr auto keep_high = make_keep_table(8);
constexpr auto keep_counts = make_keep_counts();

// One shuffle packs the kept bytes of each half of a block to the front of
// that half; the two halves are stored one after the other, each 8 bytes
// wide, the output moving on by the kept count. All stores land at or before
// the block itself, which is already loaded, and within the line.
__attribute__((target("ssse3"))) std::size_t remove_bytes_shuffled(unsigned char* bytes,
                                                                   std::size_t size,
                                                                   unsigned char old_byte) {
    // Nothing moves before the first occurrence.
    unsigned char* out = static_cast<unsigned char*>(std::memchr(bytes, old_byte, size));
    if (out == nullptr) return size;
    const unsigned char* in = out;
    const unsigned char* end = bytes + size;
    const __m128i old_bytes = _mm_set1_epi8(static_cast<char>(old_byte));
    for (; static_cast<std::size_t>(end - in) >= shuffle_block; in += shuffle_block) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        auto drop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, old_bytes)));
        if (drop == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += shuffle_block;
            continue;
        }
        unsigned low = drop & 0xFFu;
        unsigned high = drop >> 8;
        __m128i keep = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keep_low[low].data())),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keep_high[high].data())));
        __m128i packed = _mm_shuffle_epi8(block, keep);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += keep_counts[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += keep_counts[high];
    }
    // Half a block more, to leave at most 7 bytes to the byte loop.
    if (end - in >= 8) {
        __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        auto drop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(half, old_bytes))) & 0xFFu;
        __m128i keep = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keep_low[drop].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(half, keep));
        out += keep_counts[drop];
        in += 8;
    }
    out = compact_bytes(in, end, out, old_byte);
    return static_cast<std::size_t>(out - bytes);
}


// For each 8-bit mask of lone CRs, the shuffle that spreads 8 bytes (lanes
// 0-7) with an LF (lane 8) after each of them, and how many bytes it makes.
constexpr std::array<std::array<std::uint8_t, 16>, 256> make_spread_table() {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned put = 0;
        for (unsigned i = 0; i < 8; ++i) {
            table[mask][put++] = static_cast<std::uint8_t>(i);
            if ((mask & (1u << i)) != 0) table[mask][put++] = 8;
        }
        for (; put < 16; ++put) table[mask][put] = 8;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> make_spread_counts() {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned mask = 0; mask < 256; ++mask) counts[mask] = static_cast<std::uint8_t>(8 + std::popcount(mask));
    return counts;
}

constexpr auto spread = make_spread_table();
constexpr auto spread_counts = make_spread_counts();

// 16 bytes a step, each half spread by one shuffle and stored 16 bytes wide,
// the output moving on by what it made. A step starts with at least 24 bytes
// left, so the byte after it is there to look at and every store lands
// within the output (which is never shorter than what is left of the input).
__attribute__((target("ssse3"))) std::size_t end_lines_with_cr_lf_shuffled(const unsigned char* in,
                                                                          std::size_t size,
                                                                          unsigned char* out) {
    const unsigned char* end = in + size;
    unsigned char* to = out;
    const __m128i carriage_returns = _mm_set1_epi8(static_cast<char>(carriage_return));
    const __m128i line_feeds = _mm_set1_epi8(static_cast<char>(line_feed));
    auto spread_half = [&](__m128i lanes, unsigned mask) __attribute__((target("ssse3"))) {
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spread[mask].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(lanes, order));
        to += spread_counts[mask];
    };
    for (; end - in >= 24; in += shuffle_block) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, carriage_returns)));
        const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feeds))) |
                             unsigned{in[shuffle_block] == line_feed} << shuffle_block;
        const unsigned lone = crs & ~(lfs >> 1);
        if (lone == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
            to += shuffle_block;
            continue;
        }
        spread_half(_mm_unpacklo_epi64(block, line_feeds), lone & 0xFFu);
        spread_half(_mm_unpackhi_epi64(block, line_feeds), lone >> 8);
    }
    return static_cast<std::size_t>(to - out) +
           end_lines_with_cr_lf_portable(in, static_cast<std::size_t>(end - in), to);
}

#endif

}  // namespace

void substitute_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                      unsigned char new_byte, Vectors vectors) {
    substitute_bytes_into(bytes, size, bytes, old_byte, new_byte, vectors);
}

void substitute_bytes_into(const unsigned char* bytes, std::size_t size, unsigned char* out,
                           unsigned char old_byte, unsigned char new_byte, [[maybe_unused]] Vectors vectors) {
#if CHRSUB_X86_VECTORS
    if (vectors >= Vectors::avx2) {
        substitute_avx2(bytes, size, out, old_byte, new_byte);
        return;
    }
    if (vectors != Vectors::portable) {
        substitute_sse2(bytes, size, out, old_byte, new_byte);
        return;
    }
#endif
    substitute_portable(bytes, size, out, old_byte, new_byte);
}

std::size_t remove_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                         [[maybe_unused]] Vectors vectors) {
#if CHRSUB_X86_VECTORS
    if (vectors >= Vectors::ssse3) return remove_bytes_shuffled(bytes, size, old_byte);
#endif
    return remove_bytes_portable(bytes, size, old_byte);
}

std::size_t end_lines_with_cr_lf(const unsigned char* lines, std::size_t size, unsigned char* out,
                                 [[maybe_unused]] Vectors vectors) {
#if CHRSUB_X86_VECTORS
    if (vectors >= Vectors::ssse3) return end_lines_with_cr_lf_shuffled(lines, size, out);
#endif
    return end_lines_with_cr_lf_portable(lines, size, out);
}

}  // namespace chrsub::replacer::kernels
