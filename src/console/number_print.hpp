// Printing numbers through the Screen: the running line count and the code
// chart's formatted fields.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/count_odometer.hpp"
#include "console/screen.hpp"

namespace chrsub::console {

// Prints number_text(value) and one blank as one item under the fit rule,
// then a line end if `line_end`, for values that mostly go up by one, as the
// running count does: the item of the last value is kept in an odometer, and
// the next one made from it by counting its digits up.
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
    void stream_run(Screen& screen, std::size_t lines);
    void display_run(Screen& screen, int column, std::size_t lines);

    CountOdometer odometer_;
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
