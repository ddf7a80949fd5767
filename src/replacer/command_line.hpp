// The command line: the arguments that the host hands over, as the words of
// places 1 to 10, and the two options a Linux user types first.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace chrsub::replacer {

// Places 1 to 10 (index 0 is place 1); every place starts empty.
using CommandWords = std::array<std::string, 10>;

// Argument k is the word of place k: blanks (code 32 only) at its start and
// end dropped, a-z upper-cased, every other byte (a tab, 128-255) unchanged.
// A CR or NUL ends the command line: the word that holds it is cut there and
// no later argument is taken. Arguments past the tenth are not read; there is
// no length limit.
CommandWords command_words(const std::vector<std::string>& arguments);

// The place of the last word that is not empty, by the rules of
// command_words but over every argument, past the tenth too; 0 when there is
// none. Nothing after a CR or NUL counts.
std::size_t last_word_place(const std::vector<std::string>& arguments);

enum class CommandOption { none, help, version };

// `--help` or `--version` when it is the only argument, byte for byte (before
// any upper-casing: `--HELP` is a file name); otherwise none.
CommandOption command_option(const std::vector<std::string>& arguments);

}  // namespace chrsub::replacer
