/*
 * Turns the host's arguments into words, one argument to a place. command_words and
 * last_word_place both pass each argument through word_of and stop after the one that ends the
 * command line, so they agree on where it ends; command_option compares the raw arguments instead.
 */
#include "replacer/command_line.hpp"

#include <cstddef>
#include <string_view>

#include "base/letter_case.hpp"

namespace chrsub::replacer {

namespace {

struct Word {
    std::string_view text;  // before upper-casing
    bool ends_command_line = false;
};

Word word_of(std::string_view argument) {
    // The length 2 is needed: without it the view would stop at the NUL and hold only the CR.
    std::size_t end = argument.find_first_of(std::string_view("\r\0", 2));
    Word word{{}, end != std::string_view::npos};
    argument = argument.substr(0, end);
    std::size_t first = argument.find_first_not_of(' ');
    if (first != std::string_view::npos) {
        std::size_t last = argument.find_last_not_of(' ');
        word.text = argument.substr(first, last - first + 1);
    }
    return word;
}

}  // namespace

CommandWords command_words(const std::vector<std::string>& arguments) {
    CommandWords words;
    for (std::size_t place = 0; place < words.size() && place < arguments.size(); ++place) {
        Word word = word_of(arguments[place]);
        words[place] = base::upper_cased(word.text);
        // Checked after the word is stored, so "ab\rcd" still gives "AB".
        if (word.ends_command_line) break;
    }
    return words;
}

std::size_t last_word_place(const std::vector<std::string>& arguments) {
    std::size_t last = 0;
    for (std::size_t place = 0; place < arguments.size(); ++place) {
        Word word = word_of(arguments[place]);
        // An empty word still uses up its place: "", "", "", "x" gives 4.
        if (!word.text.empty()) last = place + 1;
        if (word.ends_command_line) break;
    }
    return last;
}

CommandOption command_option(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return CommandOption::none;
    if (arguments[0] == "--help") return CommandOption::help;
    if (arguments[0] == "--version") return CommandOption::version;
    return CommandOption::none;
}

}  // namespace chrsub::replacer
