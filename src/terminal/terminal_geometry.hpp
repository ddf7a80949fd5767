// Where the program's 80 x 25 cells stand on a terminal of any size. On 80 x 25
// they are the terminal's cells. A taller terminal gives the model 25 of its
// rows, starting at a row offset chosen at start (the model's rows end on the
// terminal's last row when the cursor was low, otherwise start at the cursor's
// row) and leaves the rest alone. A shorter terminal shows 25 - rows fewer
// model rows: blank rows that do not hold the cursor are left out, row 25
// first, then from the bottom up; when there are not enough of them, the top
// rows. A narrower terminal shows the columns that fit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/console_host.hpp"
#include "platform/display_grid.hpp"

namespace chrsub::terminal {

struct TerminalSize {
    int rows = platform::screen_rows;
    int columns = platform::screen_columns;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// A size as the terminal reports it: 0 (unknown, as a new pseudo-terminal
// says) stands for the model's own 25 rows or 80 columns.
TerminalSize known_size(int rows, int columns);

// Whether a terminal of type `terminal_type` (TERM; empty when unset) and
// `size` can show the model: a type that moves its cursor (anything named but
// "dumb") with at least 80 columns and 24 rows. On 24 rows one blank row is
// left out; any fewer, or fewer columns, and codes would silently go unseen.
bool can_show_model(std::string_view terminal_type, TerminalSize size);

// The model rows that the terminal shows, top to bottom, from terminal row
// first_row on.
struct RowLayout {
    int first_row = 1;
    int rows = platform::screen_rows;  // min(terminal rows, 25)
    std::array<std::uint8_t, platform::screen_rows> model_row{};  // [view row]: model row 1-25
    friend bool operator==(const RowLayout&, const RowLayout&) = default;
};

// The row offset of a terminal at least 25 rows tall whose cursor stood on
// `start_row` (1-based): min(rows - 25, start_row - 1); 0 on a shorter one.
int row_offset_for(TerminalSize size, int start_row);

// The model's cursor for the terminal's cursor at start.
platform::CursorPosition model_cursor_at_start(TerminalSize size,
                                               int row_offset, int row, int column);

// A cell shows nothing: no glyph on a black background.
bool is_blank_cell(platform::Cell cell);

// The rows shown for the grid's content and cursor. The cursor's row is
// always shown.
RowLayout layout_rows(const platform::DisplayGrid& grid, TerminalSize size, int row_offset);

// The same for a model whose rows are all blank, with the cursor on `cursor_row`:
// what the terminal is taken to show at start.
RowLayout blank_layout(TerminalSize size, int row_offset, int cursor_row);

}  // namespace chrsub::terminal
