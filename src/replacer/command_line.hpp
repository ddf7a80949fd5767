// The command line: its text and its words.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace chrsub::replacer {

// Places 1 to 10 (index 0 is place 1); every place starts empty.
using CommandWords = std::array<std::string, 10>;

// The arguments joined by single blanks, then: leading blanks skipped, cut at
// the first CR or NUL, a-z upper-cased, trailing blanks kept. No length limit.
std::string command_text(const std::vector<std::string>& arguments);

// Place k gets the k-th run of non-blank characters; only the blank separates
// (a tab belongs to its word). Words past the tenth are dropped.
CommandWords split_command_words(std::string_view command_text);

}  // namespace chrsub::replacer
