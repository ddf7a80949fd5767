#include "support/print_number.hpp"

#include <cstddef>
#include <string_view>

#include "console/number_text.hpp"

namespace chrsub::testing {

void print_number(console::Screen& screen, float value, bool line_end) {
    // The blank after the number is already there.
    char item[console::number_text_room];
    std::size_t length = console::write_number_text(value, item) + 1;
    screen.print_text(std::string_view(item, length), line_end);
}

}  // namespace chrsub::testing
