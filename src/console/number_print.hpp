// Printing numbers through the Screen: the running line count and the code
// chart's formatted fields.
#pragma once

#include <string_view>

#include "console/screen.hpp"

namespace chrsub::console {

// Prints number_text(value) and one blank as one item under the fit rule,
// then a line end if `line_end`. Allocates nothing. Never fails.
void print_number(Screen& screen, float value, bool line_end);

// Prints `format` with its first run of "#" replaced by
// number_field_text(value, run length): the literals before the run, the
// field and the literals after it up to the end or the next run, without the
// fit rule and without a line end. Raises run-time error 5 for an empty
// format (nothing written), for a format without "#" (after its characters
// are written) and for a run of 25 or more "#" (after the literals before it
// are written).
void print_formatted(Screen& screen, std::string_view format, float value);

}  // namespace chrsub::console
