#include "console/number_print.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "console/item_store.hpp"
#include "console/number_text.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::console {
namespace {

constexpr int largest_field = 24;

}  // namespace

void print_number(Screen& screen, float value, bool line_end) {
    // The blank after the number is already there.
    char item[number_text_room];
    std::size_t length = write_number_text(value, item) + 1;
    screen.print_plain_text(std::string_view(item, length), line_end);
}

void CountPrinter::print(Screen& screen, float value, bool line_end) {
    char item[number_text_room];
    std::size_t length = 0;
    if (value == next_value_ && count_up()) {
        store_sixteen(item, head_, 0x2020202020202020);  // the rest blanks
        length = length_;
        next_value_ = value + 1.0f;
    } else {
        length = write_number_text(value, item) + 1;
        keep(value, item, length);
    }
    screen.print_plain_text(std::string_view(item, length), line_end);
}

// The 9s at the end become 0s and the digit before them counts up; false,
// nothing changed, when all the digits are 9s (the number grows a digit).
bool CountPrinter::count_up() {
    std::uint64_t head = head_;
    unsigned shift = last_digit_shift_;
    while ((head >> shift & 0xFF) == '9') {
        head -= std::uint64_t{'9' - '0'} << shift;
        shift -= 8;
    }
    // Byte 0 is the sign position, never a 9.
    if (shift == 0) return false;
    head_ = head + (std::uint64_t{1} << shift);
    return true;
}

// Kept: a whole number from 0 up to one below the last of 7 digits, so that
// the next one has as many digits or all of them are 9s.
void CountPrinter::keep(float value, const char* item, std::size_t length) {
    if (value >= 0.0f && value < 9999999.0f && value == std::trunc(value)) {
        std::memcpy(&head_, item, sizeof head_);
        last_digit_shift_ = static_cast<unsigned>(8 * (length - 2));
        length_ = length;
        next_value_ = value + 1.0f;
    } else {
        next_value_ = std::numeric_limits<float>::quiet_NaN();
    }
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
