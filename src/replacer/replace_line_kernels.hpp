// The byte loops behind replace_code_in_line, apart so that the tests can run
// each way of removing bytes, not only the one this processor picks.
#pragma once

#include <cstddef>

namespace chrsub::replacer::kernels {

// Every old_byte in bytes[0, size) becomes new_byte.
void substitute_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte,
                      unsigned char new_byte);

// bytes[0, size) copied to out[0, size), every old_byte as new_byte. The two
// must not overlap.
void substitute_bytes_into(const unsigned char* bytes, std::size_t size, unsigned char* out,
                           unsigned char old_byte, unsigned char new_byte);

// Removes every old_byte from bytes[0, size), keeping the order of the rest;
// returns how many bytes are left. The bytes past that are unspecified.
std::size_t remove_bytes(unsigned char* bytes, std::size_t size, unsigned char old_byte);

// The same, with plain byte code only (what runs where no vector shuffle is at hand).
std::size_t remove_bytes_portable(unsigned char* bytes, std::size_t size,
                                  unsigned char old_byte);

}  // namespace chrsub::replacer::kernels
