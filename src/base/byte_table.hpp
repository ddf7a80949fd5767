// Tables of the 256 byte values that say which belong to a set, built at
// compile time from the set's list: a loop over a text tests each byte with
// one look-up.
#pragma once

#include <array>
#include <initializer_list>

namespace chrsub::base {

using ByteTable = std::array<bool, 256>;

// The bytes from `first` to `last`; a single byte converts to its own range.
struct ByteRange {
    constexpr ByteRange(unsigned char byte) : first(byte), last(byte) {}
    constexpr ByteRange(unsigned char from, unsigned char to) : first(from), last(to) {}
    unsigned char first;
    unsigned char last;
};

// True for every byte in one of `ranges` (any list of ByteRange).
template <class Ranges>
constexpr ByteTable byte_table(const Ranges& ranges) {
    ByteTable table{};
    for (ByteRange range : ranges) {
        for (int byte = range.first; byte <= range.last; ++byte) table[static_cast<unsigned char>(byte)] = true;
    }
    return table;
}

constexpr ByteTable byte_table(std::initializer_list<ByteRange> ranges) {
    return byte_table<std::initializer_list<ByteRange>>(ranges);
}

}  // namespace chrsub::base
