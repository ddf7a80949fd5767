#include "replacer/command_line.hpp"

#include <cstddef>

#include "values/text.hpp"

namespace chrsub::replacer {

std::string command_text(const std::vector<std::string>& arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) joined += ' ';
        joined += arguments[i];
    }
    std::size_t start = joined.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    std::size_t stop = joined.find_first_of(std::string_view("\r\0", 2), start);
    return values::upper_case(std::string_view(joined).substr(start, stop - start));
}

CommandWords split_command_words(std::string_view command_text) {
    CommandWords words;
    std::size_t place = 0;
    bool in_word = true;
    for (char c : command_text) {
        if (c != ' ') {
            in_word = true;
            if (place < words.size()) words[place] += c;
        } else if (in_word) {
            ++place;
            in_word = false;
        }
    }
    return words;
}

}  // namespace chrsub::replacer
