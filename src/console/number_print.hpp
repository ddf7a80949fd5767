// Printing numbers through the Screen: the running line count and the code
// chart's formatted fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "console/screen.hpp"

namespace chrsub::console {

// Prints number_text(value) and one blank as one item under the fit rule,
// then a line end if `line_end`, for values that mostly go up by one, as the
// running count does, and that stay put once adding one leaves them
// unchanged: the item of the last value is kept, and the next one made from
// it by counting its digits up, unless it grows a digit. Past the last whole
// number of 7 digits the exponent form's digits are counted up the same way.
class CountPrinter {
public:
    void print(Screen& screen, float value, bool line_end);

    // `lines` steps of a running count at once, each adding one to `count`,
    // moving the cursor to `column` of its row and printing the count
    // without a line end: the Screen as those steps would leave it. In a
    // stream every count goes out; on the display only the cells and the
    // cursor that the steps leave are drawn, in one operation. At a column
    // past 65, where a count might not fit on the row, the steps go one by
    // one.
    void print_run(Screen& screen, int column, float& count, std::size_t lines);

    // What print prints for `value`: number_text(value) and one blank. Valid
    // until the next call.
    std::string_view item(float value);

private:
    enum class Form { none, whole, exponent };

    [[gnu::noinline]] std::string_view new_item(float value);
    void keep(float value);
    bool keep_exponent_form(float value);
    bool count_up(float value);
    bool count_whole_up();
    void count_exponent_up();
    void show_mantissa();

    // The value of the kept item; NaN (never equal) when none is kept.
    float value_ = std::numeric_limits<float>::quiet_NaN();
    // The value one up from the kept item, NaN when it is not counted up.
    float next_value_ = std::numeric_limits<float>::quiet_NaN();
    Form form_ = Form::none;
    // The kept item's 16 bytes, stored in one go when they change, and its
    // length.
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
    std::size_t length_ = 0;
    alignas(16) char item_[16] = {};
    // Whole form: the last digit's place in first_.
    unsigned last_digit_shift_ = 0;
    // Exponent form: the first digit, the point and six more digits; the
    // exponent text with blanks after it; the count's last digit, which the
    // rounding to 7 digits drops.
    std::uint64_t mantissa_ = 0;
    std::uint64_t exponent_ = 0;
    std::size_t exponent_length_ = 0;
    unsigned dropped_digit_ = 0;
};

// Prints `format` with its first run of "#" replaced by
// number_field_text(value, run length): the literals before the run, the
// field and the literals after it up to the end or the next run, without the
// fit rule and without a line end. Raises run-time error 5 for an empty
// format (nothing written), for a format without "#" (after its characters
// are written) and for a run of 25 or more "#" (after the literals before it
// are written).
void print_formatted(Screen& screen, std::string_view format, float value);

}  // namespace chrsub::console
