// The one case rule of the program, for the host's names and for texts alike:
// only the 26 letters a-z have capitals; every other byte, 128-255 too, has no
// case. Pure: it lives here, at the bottom, so that the host's name matching
// and the text operations above share it.
#pragma once

#include <string>
#include <string_view>

namespace chrsub::base {

// `c` with a-z made A-Z; every other byte unchanged.
constexpr char upper_case_byte(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every byte upper-cased (upper_case_byte).
inline std::string upper_cased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = upper_case_byte(c);
    return upper;
}

}  // namespace chrsub::base
