/*
 * Decides which of the model's 25 rows a terminal shows and where they start. With 25 rows or
 * more, the layout is the identity, shifted down by the row offset; with fewer, rows are dropped
 * by blankness and cursor position. Both layout functions share that choice and differ only in
 * where they learn which rows are blank. The offset has to come from row_offset_for with the same
 * size, so that cursor and rows agree.
 */
#include "terminal/terminal_geometry.hpp"

#include <algorithm>

namespace chrsub::terminal {

using platform::Cell;
using platform::CursorPosition;
using platform::DisplayGrid;
using platform::screen_columns;
using platform::screen_rows;
namespace {

RowLayout identity_layout(int first_row) {
    RowLayout layout;
    layout.first_row = first_row;
    layout.rows = screen_rows;
    for (int row = 1; row <= screen_rows; ++row) layout.model_row[row - 1] = static_cast<std::uint8_t>(row);
    return layout;
}

// A short terminal: `blank[row - 1]` tells which model rows may go unseen.
RowLayout short_layout(const std::array<bool, screen_rows>& blank, int cursor_row, int terminal_rows) {
    std::array<bool, screen_rows> left_out{};
    int to_leave = screen_rows - terminal_rows;
    // First pass, bottom up, takes blank rows only. With rows 24 and 25 blank, the cursor on 25
    // and one row to lose, 24 goes.
    for (int row = screen_rows; row >= 1 && to_leave > 0; --row) {
        if (blank[row - 1] && row != cursor_row) {
            left_out[row - 1] = true;
            --to_leave;
        }
    }
    // Second pass, top down, gives up rows with content once the blanks have run out. For a
    // terminal of at least one row at most 24 rows must go, and sparing the cursor's row still
    // leaves 24 to pick from.
    for (int row = 1; row <= screen_rows && to_leave > 0; ++row) {
        if (!left_out[row - 1] && row != cursor_row) {
            left_out[row - 1] = true;
            --to_leave;
        }
    }
    RowLayout layout;
    layout.first_row = 1;
    layout.rows = terminal_rows;
    // Survivors are packed in ascending order; entries past terminal_rows stay 0, which is no
    // model row.
    int view_row = 0;
    for (int row = 1; row <= screen_rows; ++row) {
        if (!left_out[row - 1]) layout.model_row[view_row++] = static_cast<std::uint8_t>(row);
    }
    return layout;
}

}  // namespace

TerminalSize known_size(int rows, int columns) {
    return {rows > 0 ? rows : screen_rows, columns > 0 ? columns : screen_columns};
}

bool can_show_model(std::string_view terminal_type, TerminalSize size) {
    if (terminal_type.empty() || terminal_type == "dumb") return false;
    return size.columns >= screen_columns && size.rows >= screen_rows - 1;
}

int row_offset_for(TerminalSize size, int start_row) {
    // The early return also keeps std::clamp valid, as its upper bound would be negative on a
    // shorter terminal. For 50 rows and a start on row 40, 39 is cut to 25, so the model takes
    // terminal rows 26 to 50.
    if (size.rows <= screen_rows) return 0;
    return std::clamp(start_row - 1, 0, size.rows - screen_rows);
}

CursorPosition model_cursor_at_start(TerminalSize size, int row_offset, int row, int column) {
    // The upper bound is the terminal's height when it is short, so the size needs at least one
    // row for the clamp to be valid.
    int model_row = std::clamp(row - row_offset, 1, std::min(size.rows, screen_rows));
    return {model_row, std::clamp(column, 1, screen_columns)};
}

bool is_blank_cell(Cell cell) {
    bool no_glyph = cell.code == 0 || cell.code == 32 || cell.code == 255;
    // 0x70 picks the background color bits; the foreground and bit 0x80 don't count. 0x87 passes,
    // while 0x17 leaves 0x10 and fails.
    return no_glyph && (cell.attribute & 0x70) == 0;
}

RowLayout layout_rows(const DisplayGrid& grid, TerminalSize size, int row_offset) {
    if (size.rows >= screen_rows) return identity_layout(row_offset + 1);
    std::array<bool, screen_rows> blank{};
    for (int row = 0; row < screen_rows; ++row) {
        blank[row] = std::all_of(grid.cells[row].begin(), grid.cells[row].end(), is_blank_cell);
    }
    return short_layout(blank, grid.cursor_row, size.rows);
}

RowLayout blank_layout(TerminalSize size, int row_offset, int cursor_row) {
    if (size.rows >= screen_rows) return identity_layout(row_offset + 1);
    std::array<bool, screen_rows> blank{};
    blank.fill(true);
    return short_layout(blank, cursor_row, size.rows);
}

}  // namespace chrsub::terminal
