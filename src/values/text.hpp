// The text operations: texts are byte strings of up to 32767 bytes, one byte
// per character, positions counted from 1. None of them changes its arguments.
#pragma once

#include <string>
#include <string_view>

namespace chrsub::values {

// The longest text there can be.
inline constexpr int max_text_length = 32767;

// text with a to z made capitals (upper_case_byte); every other byte, 128
// to 255 too, unchanged. Never fails.
std::string upper_case(std::string_view text);

// The number of bytes in text. Never fails.
int text_length(std::string_view text);

// The position of the first occurrence of pattern that begins at or after
// start and lies wholly within text, else 0. An empty text gives 0; an empty
// pattern gives start when start is at most the length, else 0. Raises
// run-time error 5 when start is below 1.
int find_from(int start, std::string_view text, std::string_view pattern);

// The first n bytes of text (all of it when n reaches its length). Raises
// run-time error 5 when n is below 0.
std::string left_part(std::string_view text, int n);

// The last n bytes of text (all of it when n reaches its length). Raises
// run-time error 5 when n is below 0.
std::string right_part(std::string_view text, int n);

// At most n bytes of text from position start on; empty when start lies
// beyond the end. Raises run-time error 5 when start is below 1 or n below 0.
std::string middle_part(std::string_view text, int start, int n);

// a followed by b. Raises run-time error 5 when that would be longer than
// 32767 bytes.
std::string join_texts(std::string_view a, std::string_view b);

// Same length and same bytes in the same order; case matters. Never fails.
bool texts_equal(std::string_view a, std::string_view b);

}  // namespace chrsub::values
