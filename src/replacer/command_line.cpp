#include "replacer/command_line.hpp"

#include <cstddef>
#include <string_view>

#include "values/text.hpp"

namespace chrsub::replacer {

CommandWords command_words(const std::vector<std::string>& arguments) {
    CommandWords words;
    for (std::size_t place = 0; place < words.size() && place < arguments.size(); ++place) {
        std::string_view argument = arguments[place];
        std::size_t end = argument.find_first_of(std::string_view("\r\0", 2));
        bool ends_command_line = end != std::string_view::npos;
        argument = argument.substr(0, end);
        std::size_t first = argument.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            std::size_t last = argument.find_last_not_of(' ');
            words[place] = values::upper_case(argument.substr(first, last - first + 1));
        }
        if (ends_command_line) break;
    }
    return words;
}

CommandOption command_option(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return CommandOption::none;
    if (arguments[0] == "--help") return CommandOption::help;
    if (arguments[0] == "--version") return CommandOption::version;
    return CommandOption::none;
}

}  // namespace chrsub::replacer
