// The text operations: texts are byte strings of up to 32767 bytes, one byte
// per character, positions counted from 1. None of them changes its arguments.
#pragma once

#include <string_view>

namespace chrsub::values {

// The position of the first occurrence of pattern that begins at or after
// start and lies wholly within text, else 0. An empty text gives 0; an empty
// pattern gives start when start is at most the length, else 0. Raises
// run-time error 5 when start is below 1.
int find_from(int start, std::string_view text, std::string_view pattern);

}  // namespace chrsub::values
