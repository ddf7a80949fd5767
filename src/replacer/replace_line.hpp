// Code replacement in a line: the heart of the conversion run.
#pragma once

#include <cstddef>
#include <span>

#include "base/vectors.hpp"
#include "platform/processor.hpp"

namespace chrsub::replacer {

// The bytes that the two codes stand for, whether the old one is removed,
// and the vector level of the loops that do it: worked out once for a run of
// lines. The level must be one this processor runs (platform::runs_here).
// Both codes must already have been formed into characters without error:
// then nothing here can fail.
struct CodeBytes {
    unsigned char old_byte = 0;
    unsigned char new_byte = 0;
    bool removes = false;
    base::Vectors vectors = base::Vectors::portable;
};
CodeBytes code_bytes(float old_code, float new_code,
                     base::Vectors vectors = platform::processor_vectors());

// Puts the character for the new code in place of every byte of the
// character for the old code in the line, from left to right, each occurrence
// once; when the new code is 0 or below (whatever character it stands for)
// removes them instead. The line never grows and is changed where it lies,
// without allocating; returns its new length, the kept bytes at the front.
std::size_t replace_code_in_bytes(std::span<char> line, const CodeBytes& codes);

// replace_code_in_bytes for each of a run of whole lines, each ended with CR
// LF, the result put at `out` (room for all of it, apart from the lines):
// the CR LF ends stay, as they are no line's bytes even where one of them is
// the old code. Returns the size put.
std::size_t replace_code_in_lines(std::span<const char> lines, char* out, const CodeBytes& codes);

// replace_code_in_lines for lines each ended with CR LF or a lone CR (a CR
// at the end of `lines` is lone): each put ended with CR LF, in room for
// the lines and one byte for each lone CR. Returns the size put.
std::size_t replace_code_in_lines_ending_in_cr(std::span<const char> lines, char* out, const CodeBytes& codes);

}  // namespace chrsub::replacer
