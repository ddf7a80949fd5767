#include "console/number_print.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "console/item_store.hpp"
#include "console/number_text.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::console {

using runtime::ErrorNumber;

namespace {

constexpr int largest_field = 24;

}  // namespace

void CountPrinter::print(Screen& screen, float value, bool line_end) {
    screen.print_plain_text(item(value), line_end);
}

void CountPrinter::print_run(Screen& screen, int column, float& count, std::size_t lines) {
    // Where a count might not fit on the row, the steps one by one.
    constexpr int last_column_for_every_count = 65;
    if (column < 1 || column > last_column_for_every_count) {
        for (std::size_t i = 0; i < lines; ++i) {
            count += 1.0f;
            screen.locate(std::nullopt, column);
            print(screen, count, false);
        }
        return;
    }
    if (lines == 0) return;
    if (screen.stream_mode()) {
        Screen::ItemRun run(screen);
        std::size_t left = lines;
        while (left > 0) {
            // Up to the next 9 of its last digit, a whole count only counts
            // that digit up: no float, no carry, no look at the form.
            if (form_ == Form::whole && count == value_) {
                const unsigned digit = static_cast<unsigned>(first_ >> last_digit_shift_ & 0xFF) - '0';
                const std::size_t steps = std::min<std::size_t>(9 - digit, left);
                const std::uint64_t one = std::uint64_t{1} << last_digit_shift_;
                std::uint64_t first = first_;
                for (std::size_t i = 0; i < steps; ++i) {
                    first += one;
                    run.add(first, second_, length_);
                }
                first_ = first;
                store_sixteen(item_, first_, second_);
                count += static_cast<float>(steps);
                value_ = count;
                next_value_ = count + 1.0f;
                left -= steps;
                if (left == 0) break;
            }
            // In the exponent form the shown digits stay until the digit the
            // text drops turns 5; below 2^24, where adding one is exact.
            if (form_ == Form::exponent && count == value_ && count < 16777215.0f) {
                const unsigned unchanged = dropped_digit_ < 5 ? 4 - dropped_digit_ : 14 - dropped_digit_;
                const auto exact = static_cast<std::size_t>(16777215.0f - count);
                const std::size_t steps = std::min({std::size_t{unchanged}, left, exact});
                for (std::size_t i = 0; i < steps; ++i) run.add(first_, second_, length_);
                dropped_digit_ = static_cast<unsigned>((dropped_digit_ + steps) % 10);
                count += static_cast<float>(steps);
                value_ = count;
                next_value_ = count + 1.0f;
                left -= steps;
                if (left == 0) break;
            }
            count += 1.0f;
            const std::string_view text = item(count);
            static_assert(sizeof item_ == 16, "an item run reads 16 bytes");
            run.add(text.data(), text.size());
            --left;
        }
        run.finish();
        return;
    }
    // Adding one stops changing a single at 2^24.
    constexpr float last_exact = 16777216.0f;
    const float last = count >= last_exact ? count
                                           : static_cast<float>(std::min(static_cast<double>(count) + static_cast<double>(lines),
                                                                         static_cast<double>(last_exact)));
    // Up to 7 digits a count is never shorter than the one before: the last
    // covers them all.
    if (last < 1e7f) {
        count = last;
        screen.locate(std::nullopt, column);
        print(screen, count, false);
        return;
    }
    // In the exponent form it may be: each column shows the last count that
    // reached it.
    char cells[16];
    std::size_t reached = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        count += 1.0f;
        const std::string_view text = item(count);
        std::memcpy(cells, text.data(), text.size());
        length = text.size();
        reached = std::max(reached, length);
    }
    screen.locate(std::nullopt, column);
    screen.print_plain_text(std::string_view(cells, reached), false);
    screen.locate(std::nullopt, column + static_cast<int>(length));
}

std::string_view CountPrinter::item(float value) {
    if (value == next_value_ && count_up(value)) {
        value_ = value;
        next_value_ = value + 1.0f;
        return {item_, length_};
    }
    return new_item(value);
}

std::string_view CountPrinter::new_item(float value) {
    // The same value, the same item: so also where the count stops, for from
    // 2^24 on adding one gives the same single.
    if (value == value_) return {item_, length_};
    static_assert(sizeof item_ == number_text_room);
    length_ = write_number_text(value, item_) + 1;
    std::memcpy(&first_, item_, sizeof first_);
    std::memcpy(&second_, item_ + sizeof first_, sizeof second_);
    value_ = value;
    keep(value);
    return {item_, length_};
}

bool CountPrinter::count_up(float value) {
    if (form_ == Form::whole) [[likely]] return count_whole_up();
    // At 2^24 the value one up is the value itself.
    if (value == value_) return false;
    count_exponent_up();
    return true;
}

// The 9s at the end become 0s and the digit before them counts up; false,
// nothing changed, when all the digits are 9s (the number grows a digit).
bool CountPrinter::count_whole_up() {
    std::uint64_t head = first_;
    unsigned shift = last_digit_shift_;
    while ((head >> shift & 0xFF) == '9') {
        head -= std::uint64_t{'9' - '0'} << shift;
        shift -= 8;
    }
    // Byte 0 is the sign position, never a 9.
    if (shift == 0) return false;
    first_ = head + (std::uint64_t{1} << shift);
    // Stored here from the register: a 16-byte read of first_ just after
    // its 8-byte store would wait for the store to land.
    store_sixteen(item_, first_, second_);
    return true;
}

// The count has 8 digits here and its text 7, rounded by the count's last
// digit (5 and up round up): the text's digits go up as that digit turns 5,
// and stay as it turns 0, when the count reaches what rounding showed.
void CountPrinter::count_exponent_up() {
    dropped_digit_ = dropped_digit_ == 9 ? 0 : dropped_digit_ + 1;
    if (dropped_digit_ != 5) return;
    std::uint64_t mantissa = mantissa_;
    unsigned shift = 56;
    // Below 2^24 the digit after the point is at most 6: the carry stops there.
    while ((mantissa >> shift & 0xFF) == '9') {
        mantissa -= std::uint64_t{'9' - '0'} << shift;
        shift -= 8;
    }
    mantissa_ = mantissa + (std::uint64_t{1} << shift);
    show_mantissa();
}

// The item from the mantissa: its trailing zeros dropped, and the point with
// them when they all go, then the exponent.
void CountPrinter::show_mantissa() {
    constexpr std::uint64_t zeros = 0x3030303030303030;
    const std::uint64_t after_point = (mantissa_ ^ zeros) & 0xFFFF'FFFF'FFFF'0000;
    const std::size_t shown =
        after_point == 0 ? 1 : static_cast<std::size_t>(63 - std::countl_zero(after_point)) / 8 + 1;
    char text[24];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text + 1, &mantissa_, sizeof mantissa_);
    std::memcpy(text + 1 + shown, &exponent_, sizeof exponent_);
    std::memcpy(&first_, text, sizeof first_);
    std::memcpy(&second_, text + sizeof first_, sizeof second_);
    length_ = 1 + shown + exponent_length_;
    store_sixteen(item_, first_, second_);
}

// Kept for counting up: a whole number from 0 up to one below the last of 7
// digits, so that the next one has as many digits or all of them are 9s; or
// one in the exponent form below 2^24, where adding one is still exact.
void CountPrinter::keep(float value) {
    next_value_ = value + 1.0f;
    if (value >= 0.0f && value < 9999999.0f && value == std::trunc(value)) {
        form_ = Form::whole;
        last_digit_shift_ = static_cast<unsigned>(8 * (length_ - 2));
    } else if (value >= 1e7f && value < 16777216.0f && keep_exponent_form(value)) {
        form_ = Form::exponent;
    } else {
        form_ = Form::none;
        next_value_ = std::numeric_limits<float>::quiet_NaN();
    }
}

// The mantissa and the exponent as the item shows them (" 1E+07 ",
// " 1.000001E+07 "), the zeros dropped put back; false for any other text.
bool CountPrinter::keep_exponent_form(float value) {
    const char* end = item_ + length_;
    const char* exponent = static_cast<const char*>(std::memchr(item_, 'E', length_));
    if (exponent == nullptr || item_[0] != ' ' || exponent - item_ > 9 || end - exponent > 8) return false;
    char mantissa[8] = {item_[1], '.', '0', '0', '0', '0', '0', '0'};
    if (item_[2] == '.') std::memcpy(mantissa + 2, item_ + 3, static_cast<std::size_t>(exponent - (item_ + 3)));
    std::memcpy(&mantissa_, mantissa, sizeof mantissa_);
    char tail[8];
    std::memset(tail, ' ', sizeof tail);
    exponent_length_ = static_cast<std::size_t>(end - exponent);
    std::memcpy(tail, exponent, exponent_length_);
    std::memcpy(&exponent_, tail, sizeof exponent_);
    dropped_digit_ = static_cast<std::uint32_t>(value) % 10;
    return true;
}

void print_formatted(Screen& screen, std::string_view format, float value) {
    if (format.empty()) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    const std::size_t field = format.find('#');
    if (field != 0) screen.put_text(format.substr(0, field));
    if (field == std::string_view::npos) runtime::raise_run_error(ErrorNumber::illegal_function_call);

    std::size_t field_end = format.find_first_not_of('#', field);
    if (field_end == std::string_view::npos) field_end = format.size();
    const auto positions = static_cast<int>(field_end - field);
    if (positions > largest_field) runtime::raise_run_error(ErrorNumber::illegal_function_call);

    // A next field would take a next value; with one value printing stops there.
    std::size_t tail_end = format.find('#', field_end);
    if (tail_end == std::string_view::npos) tail_end = format.size();
    std::string text = number_field_text(value, positions);
    text.append(format.substr(field_end, tail_end - field_end));
    screen.put_text(text);
}

}  // namespace chrsub::console
