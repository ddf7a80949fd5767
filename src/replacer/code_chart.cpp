/*
 * Draws the chart cell by cell, each placed by arithmetic on its code alone, then the legend, and
 * holds it until a key comes before the usage screen replaces it. Each cell leaves the colour at
 * 7, which the next cell's number and the legend rely on; only the glyphs and the prompt switch to
 * 15.
 */
#include "replacer/code_chart.hpp"

#include <string_view>

#include "console/keyboard.hpp"
#include "console/number_print.hpp"
#include "replacer/usage.hpp"
#include "values/single.hpp"

namespace chrsub::replacer {
namespace {

constexpr std::string_view legend_first =
    "  0 = NULL   7 = BELL   9 = HTAB   10 = LINEFEED   11 = VTAB   12 = FORMFEED";
constexpr std::string_view legend_second =
    " 13 = CARRAGE RETURN   28 = FS   29 = GS   30 = RS   31 = US   32 = SPACE";
constexpr std::string_view prompt = "Hit any key to continue";
constexpr int double_bar = 186;

// These codes would act on the screen instead of showing; a blank stands in.
bool shown_as_blank(int code) {
    // Code 28 is not covered: it is printed, moves the cursor and leaves its cell blank.
    return code == 7 || (code >= 9 && code <= 13) || (code >= 29 && code <= 31);
}

void show_cell(console::Screen& screen, float code) {
    // Code 186 gives floor(9.3) = 9, so row 186 - 180 + 1 = 7 and column 9 * 6 + 1 = 55.
    double column_index = values::floor_value(code / 20.0f);
    int row = values::round_to_integer(values::floor_value(code - column_index * 20 + 1));
    int column = values::round_to_integer(column_index * 6 + 1);
    screen.locate(row, column);
    console::print_formatted(screen, "### ", code);
    screen.set_color(15);
    int whole = values::round_to_integer(code);
    screen.print_text(shown_as_blank(whole) ? std::string(" ") : values::char_of_code(whole), false);
    screen.set_color(7);
    screen.print_text(values::char_of_code(double_bar), true);
}

}  // namespace

void show_code_chart(Program& program) {
    console::Screen& screen = program.screen;
    screen.clear_screen();
    for (float code = 0; code <= 255; code += 1) show_cell(screen, code);
    screen.locate(22, 1);
    screen.print_text(legend_first, true);
    screen.locate(23, 1);
    screen.print_text(legend_second, true);
    screen.locate(25, 27);
    screen.set_color(15);
    screen.print_text(prompt, false);
    screen.set_color(7);
    console::wait_for_key(program.host.console, screen, program.flags.input_is_console);
    screen.clear_screen();
    show_usage(screen);
}

}  // namespace chrsub::replacer
