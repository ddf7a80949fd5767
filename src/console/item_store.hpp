// Sixteen bytes of an item stored in one go. The Screen reads an item back at
// once in words, and a read that one store holds whole is taken straight from
// it, where one that spans several smaller stores waits for them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chrsub::console {

// `first` into out[0, 8) and `second` into out[8, 16), little-endian.
inline void store_sixteen(char* out, std::uint64_t first, std::uint64_t second) {
    static_assert(std::endian::native == std::endian::little, "an item's bytes are laid out little-endian");
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first)));
#else
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + sizeof first, &second, sizeof second);
#endif
}

// Items that go up by `step` in their first 8 bytes, stored one after the
// other: the words stay in a register between them.
class ItemWords {
public:
    ItemWords(std::uint64_t first, std::uint64_t second, std::uint64_t step)
#if defined(__SSE2__)
        : words_(_mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first))),
          step_(_mm_set_epi64x(0, static_cast<long long>(step)))
#else
        : first_(first), second_(second), step_(step)
#endif
    {
    }

    void store(char* out) const {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words_);
#else
        store_sixteen(out, first_, second_);
#endif
    }

    void next() {
#if defined(__SSE2__)
        words_ = _mm_add_epi64(words_, step_);
#else
        first_ += step_;
#endif
    }

private:
#if defined(__SSE2__)
    __m128i words_;
    __m128i step_;
#else
    std::uint64_t first_;
    std::uint64_t second_;
    std::uint64_t step_;
#endif
};

}  // namespace chrsub::console
