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

// Fixed trip counts let the compiler turn the substitution into vector code
// even where it only vectorises loops whose whole work it can see
// (bench/replace_line_bench.cpp, BM_replace_alone). Short lines go by 16
// bytes; long ones by 32, with a copy of the loop for 32-byte vectors.
constexpr std::size_t narrow_block = 16;
constexpr std::size_t wide_block = 32;
constexpr std::size_t wide_from = 256;

template <std::size_t block_size>
inline __attribute__((always_inline)) void substitute_block_at(unsigned char* block,
                                                               unsigned char old_byte,
                                                               unsigned char new_byte) {
    for (std::size_t j = 0; j < block_size; ++j) {
        unsigned char c = block[j];
        block[j] = c == old_byte ? new_byte : c;
    }
}

// From bytes[i] to the end, size at least block_size. The last block is taken
// before anything is written and put back last: where it overlaps the blocks
// before, both hold the same substituted bytes, and reading it early keeps it
// clear of the stores just made.
template <std::size_t block_size>
inline __attribute__((always_inline)) void substitute_blocks(unsigned char* bytes,
                                                             std::size_t size, std::size_t i,
                                                             unsigned char old_byte,
                                                             unsigned char new_byte) {
    std::array<unsigned char, block_size> last;
    unsigned char* last_at = bytes + size - block_size;
    std::memcpy(last.data(), last_at, block_size);
    substitute_block_at<block_size>(last.data(), old_byte, new_byte);
    for (; i + block_size <= size; i += block_size) {
        substitute_block_at<block_size>(bytes + i, old_byte, new_byte);
    }
    std::memcpy(last_at, last.data(), block_size);
}

// From `in` to `out` (the same place, or apart), size at least 16. The
// portable loops stay apart from the vector ones, so that the calls which
// choose between them stay short (bench/replace_line_bench.cpp,
// BM_copy_and_replace).
[[gnu::noinline]] void substitute_short_portable(const unsigned char* in, std::size_t size, unsigned char* out,
                               unsigned char old_byte, unsigned char new_byte) {
    if (in != out) std::memcpy(out, in, size);
    substitute_blocks<narrow_block>(out, size, 0, old_byte, new_byte);
}

#if CHRSUB_X86_VECTORS
// By 16 bytes in vector registers: the last block (which may overlap the one
// before) is read first and stored last, as in substitute_blocks.
void substitute_short_sse2(const unsigned char* in, std::size_t size, unsigned char* out,
                      unsigned char old_byte, unsigned char new_byte) {
    const __m128i old_bytes = _mm_set1_epi8(static_cast<char>(old_byte));
    const __m128i new_bytes = _mm_set1_epi8(static_cast<char>(new_byte));
    auto substitute = [&](const unsigned char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hits = _mm_cmpeq_epi8(block, old_bytes);
        return _mm_or_si128(_mm_andnot_si128(hits, block), _mm_and_si128(hits, new_bytes));
    };
    const __m128i last = substitute(in + size - narrow_block);
    for (std::size_t i = 0; i + narrow_block <= size; i += narrow_block) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), substitute(in + i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - narrow_block), last);
}

// By 32 bytes, size at least 32: a line of 60 bytes in two steps.
__attribute__((target("avx2"))) void substitute_short_avx2(const unsigned char* in, std::size_t size,
                                                           unsigned char* out, unsigned char old_byte,
                                                           unsigned char new_byte) {
    const __m256i old_bytes = _mm256_set1_epi8(static_cast<char>(old_byte));
    const __m256i new_bytes = _mm256_set1_epi8(static_cast<char>(new_byte));
    const __m256i last_block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + size - wide_block));
    const __m256i last = _mm256_blendv_epi8(last_block, new_bytes, _mm256_cmpeq_epi8(last_block, old_bytes));
    for (std::size_t i = 0; i + wide_block <= size; i += wide_block) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_blendv_epi8(block, new_bytes, _mm256_cmpeq_epi8(block, old_bytes)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size - wide_block), last);
}
#endif

// A line of 16 to 255 bytes, from `in` to `out` (the same place, or apart).
void substitute_line(const unsigned char* in, std::size_t size, unsigned char* out,
                     unsigned char old_byte, unsigned char new_byte, Vectors vectors) {
#if CHRSUB_X86_VECTORS
    if (vectors == Vectors::avx2 && size >= wide_block) {
        substitute_short_avx2(in, size, out, old_byte, new_byte);
        return;
    }
    if (vectors != Vectors::portable) {
        substitute_short_sse2(in, size, out, old_byte, new_byte);
        return;
    }
#endif
    substitute_short_portable(in, size, out, old_byte, new_byte);
}

[[gnu::noinline]] void substitute_other_bytes_into(const unsigned char* bytes, std::size_t size,
                                                   unsigned char* out, unsigned char old_byte,
                                                   unsigned char new_byte, Vectors vectors);

// A line of 256 bytes or more, from its first old_byte at bytes[i] on.
[[gnu::noinline]] void substitute_long_portable(unsigned char* bytes, std::size_t size, std::size_t i,
                              unsigned char old_byte, unsigned char new_byte) {
    substitute_blocks<wide_block>(bytes, size, i, old_byte, new_byte);
}

#if CHRSUB_X86_VECTORS
// The same loop, compiled for 32-byte vectors.
__attribute__((target("avx2"))) void substitute_long_avx2(unsigned char* bytes, std::size_t size,
                                                          std::size_t i, unsigned char old_byte,
                                                          unsigned char new_byte) {
    substitute_blocks<wide_block>(bytes, size, i, old_byte, new_byte);
}
#endif

// A line of 256 bytes or more: only read up to its first occurrence, if it
// has one. Apart, so that the short lines' way has no call to keep
// registers over (bench/replace_line_bench.cpp, BM_replace_alone).
[[gnu::noinline]] void substitute_long(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                                       unsigned char new_byte, Vectors vectors) {
    auto* first = static_cast<unsigned char*>(std::memchr(bytes, old_byte, size));
    if (first == nullptr) return;
    const auto i = static_cast<std::size_t>(first - bytes);
#if CHRSUB_X86_VECTORS
    if (vectors == Vectors::avx2) {
        substitute_long_avx2(bytes, size, i, old_byte, new_byte);
        return;
    }
#endif
    substitute_long_portable(bytes, size, i, old_byte, new_byte);
}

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
    // A long line is only read up to its first occurrence; a short one is
    // cheaper to go over whole, its blocks without one stored back in place.
    unsigned char* out = bytes;
    if (size >= wide_from) {
        out = static_cast<unsigned char*>(std::memchr(bytes, old_byte, size));
        if (out == nullptr) return size;
    }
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

#endif

}  // namespace

void substitute_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                      unsigned char new_byte, Vectors vectors) {
    if (old_byte == new_byte) return;
    if (size < narrow_block) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == old_byte) bytes[i] = new_byte;
        }
    } else if (size < wide_from) {
        // Going over a short line costs less than looking for its first occurrence.
        substitute_line(bytes, size, bytes, old_byte, new_byte, vectors);
    } else {
        substitute_long(bytes, size, old_byte, new_byte, vectors);
    }
}

namespace {

void substitute_other_bytes_into(const unsigned char* bytes, std::size_t size, unsigned char* out,
                                 unsigned char old_byte, unsigned char new_byte, Vectors vectors) {
    if (size >= narrow_block && size < wide_from) {
        substitute_line(bytes, size, out, old_byte, new_byte, vectors);
        return;
    }
    std::memcpy(out, bytes, size);
    substitute_bytes(out, size, old_byte, new_byte, vectors);
}

}  // namespace

void substitute_bytes_into(const unsigned char* bytes, std::size_t size, unsigned char* out,
                           unsigned char old_byte, unsigned char new_byte, Vectors vectors) {
#if CHRSUB_X86_VECTORS
    // The usual line goes straight on, with nothing to set up first.
    if (vectors == Vectors::avx2 && size >= wide_block && size < wide_from) {
        substitute_short_avx2(bytes, size, out, old_byte, new_byte);
        return;
    }
#endif
    // So does a very short one (an empty line has nothing to do).
    if (size < narrow_block) {
        for (std::size_t i = 0; i < size; ++i) out[i] = bytes[i] == old_byte ? new_byte : bytes[i];
        return;
    }
    substitute_other_bytes_into(bytes, size, out, old_byte, new_byte, vectors);
}

std::size_t remove_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                         Vectors vectors) {
#if CHRSUB_X86_VECTORS
    if (vectors >= Vectors::ssse3) return remove_bytes_shuffled(bytes, size, old_byte);
#endif
    return remove_bytes_portable(bytes, size, old_byte);
}

}  // namespace chrsub::replacer::kernels
