// The byte loops behind replace_code_in_bytes. Each runs the loops of the
// vector level it is given, which this processor must run
// (platform::runs_here): the program gives platform::processor_vectors(), the tests
// every level this processor has.
#pragma once

#include <cstddef>

#include "base/vectors.hpp"

namespace chrsub::replacer::kernels {

// Every old_byte in bytes[0, size) becomes new_byte.
void substitute_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                      unsigned char new_byte, base::Vectors vectors);

// bytes[0, size) copied to out[0, size), every old_byte as new_byte. The two
// are the same place or do not overlap.
void substitute_bytes_into(const unsigned char* bytes, std::size_t size, unsigned char* out,
                           unsigned char old_byte, unsigned char new_byte, base::Vectors vectors);

// Removes every old_byte from bytes[0, size), keeping the order of the rest;
// returns how many bytes are left. The bytes past that are unspecified.
std::size_t remove_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                         base::Vectors vectors);

// lines[0, size) copied to `out` with an LF put after each CR that has none
// (one at the end of the lines too): so lines ended by a lone CR come out
// ended by CR LF. Returns the size put; the two must not overlap.
std::size_t end_lines_with_cr_lf(const unsigned char* lines, std::size_t size, unsigned char* out,
                                 base::Vectors vectors);

}  // namespace chrsub::replacer::kernels
