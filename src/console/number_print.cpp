#include "console/number_print.hpp"

#include <string>

#include "console/number_text.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::console {
namespace {

constexpr int largest_field = 24;

}  // namespace

void print_number(Screen& screen, float value, bool line_end) {
    char item[number_text_capacity + 1];
    std::size_t length = write_number_text(value, item);
    item[length++] = ' ';
    screen.print_text(std::string_view(item, length), line_end);
}

void print_formatted(Screen& screen, std::string_view format, float value) {
    if (format.empty()) runtime::raise_run_error(5);
    const std::size_t field = format.find('#');
    if (field != 0) screen.put_text(format.substr(0, field));
    if (field == std::string_view::npos) runtime::raise_run_error(5);

    std::size_t field_end = format.find_first_not_of('#', field);
    if (field_end == std::string_view::npos) field_end = format.size();
    const auto positions = static_cast<int>(field_end - field);
    if (positions > largest_field) runtime::raise_run_error(5);

    // A next field would take a next value; with one value printing stops there.
    std::size_t tail_end = format.find('#', field_end);
    if (tail_end == std::string_view::npos) tail_end = format.size();
    std::string text = number_field_text(value, positions);
    text.append(format.substr(field_end, tail_end - field_end));
    screen.put_text(text);
}

}  // namespace chrsub::console
