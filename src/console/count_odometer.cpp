#include "console/count_odometer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "console/number_text.hpp"

namespace chrsub::console {
namespace {

constexpr float last_whole = 9999999.0f;
constexpr float first_exponent = 1e7f;
// Adding one stops changing a single here.
constexpr float last_exact = 16777216.0f;

}  // namespace

// The exponent form's steps before the shown digits move: the dropped digit,
// the count's last, reaches 5 (and rounds them up) every 10 steps. None
// where that comes past the last exact count.
std::size_t CountOdometer::exponent_steps_to_carry(float value) {
    const auto count = static_cast<std::uint32_t>(value);
    const std::uint32_t steady = (14 - count % 10) % 10;
    return count + steady + 1 > static_cast<std::uint32_t>(last_exact) ? stopped : steady;
}

void CountOdometer::set(float value) {
    // The same value, the same item.
    if (value == value_) return;
    static_assert(sizeof item_ == number_text_room);
    length_ = write_number_text(value, item_) + 1;
    std::memcpy(&first_, item_, sizeof first_);
    std::memcpy(&second_, item_ + sizeof first_, sizeof second_);
    value_ = value;
    if (value >= 0.0f && value <= last_whole && value == std::trunc(value)) {
        form_ = Form::whole;
        last_digit_shift_ = static_cast<unsigned>(8 * (length_ - 2));
        step_ = std::uint64_t{1} << last_digit_shift_;
        // Wraps round for the 9 taken off; the sum has no borrow.
        next_ten_ = (step_ >> 8) - 9 * step_;
        steps_to_carry_ = '9' - (first_ >> last_digit_shift_ & 0xFF);
    } else if (value >= first_exponent && value <= last_exact && take_exponent_form()) {
        form_ = Form::exponent;
        step_ = 0;
        steps_to_carry_ = exponent_steps_to_carry(value);
    } else {
        form_ = Form::other;
        step_ = 0;
        // Adding one may leave it as it is (a large value, an infinity).
        steps_to_carry_ = value + 1.0f == value ? stopped : 0;
    }
}

// At most one step more is exact, up to where the count stops.
void CountOdometer::count_after_stop(std::size_t steps) {
    if (value_ < last_exact) {
        value_ = static_cast<float>(
            std::min(static_cast<double>(value_) + static_cast<double>(steps), static_cast<double>(last_exact)));
    }
}

void CountOdometer::carry_further() {
    if (form_ == Form::whole && carry_whole()) return;
    if (form_ == Form::exponent) {
        carry_exponent();
        return;
    }
    set(value_ + 1.0f);
}

// The 9s at the end become 0s and the digit before them counts up; false,
// nothing changed, when all the digits are 9s (the number grows a digit).
bool CountOdometer::carry_whole() {
    std::uint64_t head = first_;
    unsigned shift = last_digit_shift_;
    while ((head >> shift & 0xFF) == '9') {
        head -= std::uint64_t{'9' - '0'} << shift;
        shift -= 8;
    }
    // Byte 0 is the sign position, never a 9.
    if (shift == 0) return false;
    first_ = head + (std::uint64_t{1} << shift);
    value_ += 1.0f;
    steps_to_carry_ = 9;
    return true;
}

// The dropped digit turns 5: the shown digits round up. They then stay as
// it turns 0, when the count reaches what rounding showed.
void CountOdometer::carry_exponent() {
    std::uint64_t mantissa = mantissa_;
    unsigned shift = 56;
    // Below 2^24 the digit after the point is at most 6: the carry stops there.
    while ((mantissa >> shift & 0xFF) == '9') {
        mantissa -= std::uint64_t{'9' - '0'} << shift;
        shift -= 8;
    }
    mantissa_ = mantissa + (std::uint64_t{1} << shift);
    value_ += 1.0f;
    steps_to_carry_ = exponent_steps_to_carry(value_);
    show_mantissa();
}

// The item from the mantissa: its trailing zeros dropped, and the point with
// them when they all go, then the exponent.
void CountOdometer::show_mantissa() {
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
}

// The mantissa and the exponent as the item shows them (" 1E+07 ",
// " 1.000001E+07 "), the zeros dropped put back; false for any other text.
bool CountOdometer::take_exponent_form() {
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
    return true;
}

}  // namespace chrsub::console
