// The running count as an odometer: its value, the item that shows it
// (number_text and one blank) and how that item moves as one is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "console/item_store.hpp"

namespace chrsub::console {

// Items that follow one another without a carry: the i-th of `count` (from
// 0) is `first` + i * `step` in its first 8 bytes and `second` in the next
// 8, of `length` bytes each, little-endian.
struct CountStretch {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t step = 0;
    std::size_t length = 0;
    std::size_t count = 0;
};

// A whole count up to 9,999,999 counts its last digit up and carries into
// the digits before it. From 10,000,000 the item shows 7 digits in the
// exponent form, rounded by the digit it drops: the shown digits move only
// when that digit reaches 5. From 2^24 on, adding one leaves a single as it
// is, and the count stays. Any other value (negative, fractional, too large)
// has each next item made by number_text. Allocates nothing; never fails.
class CountOdometer {
public:
    // At `value`, with number_text's item.
    void set(float value);

    float value() const { return value_; }
    // The item: number_text and a blank, in 16 bytes (blanks after the
    // text). Valid until the odometer moves.
    std::string_view item() {
        store_sixteen(item_, first_, second_);
        return {item_, length_};
    }

    // Goes up by one at least once and by at most `most` (at least 1), as
    // far as the items follow one another without a carry (or the count
    // stops); returns those items, the last of which is now this one's.
    CountStretch advance(std::size_t most) {
        CountStretch stretch{first_ + step_, second_, step_, length_, 0};
        if (steps_to_carry_ == 0) {
            carry();
            stretch = {first_, second_, step_, length_, 1};
            --most;
        }
        const std::size_t steps = steps_to_carry_ < most ? steps_to_carry_ : most;
        if (steps_to_carry_ == stopped) {
            count_after_stop(steps);
        } else {
            value_ += static_cast<float>(steps);
            steps_to_carry_ -= steps;
            first_ += step_ * steps;
        }
        stretch.count += steps;
        return stretch;
    }

private:
    enum class Form { other, whole, exponent };
    static constexpr std::size_t stopped = std::numeric_limits<std::size_t>::max();

    void carry() {
        // Mostly the last digit's carry stops at the digit before it.
        if (form_ == Form::whole && static_cast<unsigned>((first_ >> (last_digit_shift_ - 8) & 0xFF) - '0') < 9) {
            first_ += next_ten_;
            value_ += 1.0f;
            steps_to_carry_ = 9;
            return;
        }
        carry_further();
    }
    [[gnu::noinline]] void carry_further();
    bool carry_whole();
    void carry_exponent();
    void show_mantissa();
    bool take_exponent_form();
    void count_after_stop(std::size_t steps);
    static std::size_t exponent_steps_to_carry(float value);

    float value_ = std::numeric_limits<float>::quiet_NaN();
    Form form_ = Form::other;
    // The item as two words; item() stores them in one go.
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
    std::size_t length_ = 0;
    alignas(16) char item_[16] = {};
    // What one step before the next carry adds to first_ (the last digit's
    // one, or nothing in the exponent form), and how many such steps there
    // are (`stopped`: the count has stopped).
    std::uint64_t step_ = 0;
    std::size_t steps_to_carry_ = 0;
    // Whole form: the last digit's place in first_, and what turns its 9
    // into 0 and counts the digit before it up.
    unsigned last_digit_shift_ = 8;
    std::uint64_t next_ten_ = 0;
    // Exponent form: the first digit, the point and six more digits; the
    // exponent text with blanks after it.
    std::uint64_t mantissa_ = 0;
    std::uint64_t exponent_ = 0;
    std::size_t exponent_length_ = 0;
};

}  // namespace chrsub::console
