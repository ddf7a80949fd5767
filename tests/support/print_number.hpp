// The number print without CountPrinter's counting up: each value's text
// made afresh, the reference that the count printer is held to.
#pragma once

#include "console/screen.hpp"

namespace chrsub::testing {

// Prints number_text(value) and one blank as one item under the fit rule,
// then a line end if `line_end`.
void print_number(console::Screen& screen, float value, bool line_end);

}  // namespace chrsub::testing
