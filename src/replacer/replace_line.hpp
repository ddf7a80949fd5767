// Code replacement in a line: the heart of the conversion run.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace chrsub::replacer {

// Puts the character for new_code in place of every byte of the character for
// old_code in line, from left to right, each occurrence once; when new_code is
// 0 or below (whatever character it stands for) removes them instead. The line
// never grows and is changed in place, without allocating. Both codes must
// already have been formed into characters without error: then it cannot fail.
void replace_code_in_line(std::string& line, float old_code, float new_code);

// The same on the bytes of a line where they lie; returns the line's new
// length, the kept bytes at the front.
std::size_t replace_code_in_bytes(std::span<char> line, float old_code, float new_code);

}  // namespace chrsub::replacer
