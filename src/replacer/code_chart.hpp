// The chart of all 256 codes, shown for the command word "C".
#pragma once

#include "replacer/program.hpp"

namespace chrsub::replacer {

// Clears the screen, shows the 256 cells (13 columns of 20 rows: code,
// glyph, double bar), the legend and the prompt, waits for a key, clears the
// screen and shows the usage screen, after which the run ends normally. At
// the end of redirected input the key wait ends the program instead
// (end_program).
void show_code_chart(Program& program);

}  // namespace chrsub::replacer
