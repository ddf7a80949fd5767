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
// then a line end if `line_end`. Allocates nothing. Never fails.
void print_number(Screen& screen, float value, bool line_end);

// print_number for values that mostly go up by one, as the running count
// does: the item of the last whole number is kept, and the next one made
// from it by counting its digits up, unless it grows a digit.
class CountPrinter {
public:
    void print(Screen& screen, float value, bool line_end);

private:
    void keep(float value, const char* item, std::size_t length);
    bool count_up();

    // The value one up from the kept item; NaN (never equal) when none is kept.
    float next_value_ = std::numeric_limits<float>::quiet_NaN();
    // The kept item's first 8 bytes: the sign, up to 7 digits, blanks.
    std::uint64_t head_ = 0;
    unsigned last_digit_shift_ = 0;
    std::size_t length_ = 0;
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
