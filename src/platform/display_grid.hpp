// The 80 x 25 cells that the program shows, shared by the Screen model (which
// changes them) and the terminal renderer (which draws what changed). The
// Screen is the only writer; the renderer reads the marks and clears them.
#pragma once

#include <array>
#include <cstdint>

namespace chrsub::platform {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
// Rows 1-24 scroll; row 25 is the bottom line and never scrolls.
inline constexpr int text_area_rows = 24;

// A cell's attribute in the PC layout: bit 7 blink, bits 4-6 background 0-7,
// bits 0-3 foreground 0-15.
struct Cell {
    std::uint8_t code = 32;
    std::uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct DisplayGrid {
    // cells[row - 1][column - 1]
    std::array<std::array<Cell, screen_columns>, screen_rows> cells{};
    // dirty[row - 1][column - 1]: the cell changed since the renderer last drew it.
    std::array<std::array<bool, screen_columns>, screen_rows> dirty{};
    // Scrolls of the text area not yet drawn. The Screen moves the dirty marks
    // with the cells, so the renderer first scrolls the terminal by this many
    // lines (keeping whatever the terminal showed there) and then draws the
    // dirty cells.
    int pending_scrolls = 0;
    // Bells sounded since the last drawing.
    int pending_bells = 0;
    // The cursor as the display shows it: row 1-25, column 1-80 (a Screen
    // cursor in column 81, wrap pending, is shown on column 80).
    int cursor_row = 1;
    int cursor_column = 1;
    // Anything at all changed since the last drawing (cells, cursor, bells).
    bool changed = false;
};

// Takes every change as drawn: no scroll, bell or dirty cell is left pending.
// Whoever draws the grid (the renderer, a test's host) calls it once it has
// read what it needed.
inline void mark_drawn(DisplayGrid& grid) {
    grid.pending_scrolls = 0;
    grid.pending_bells = 0;
    for (auto& row : grid.dirty) row.fill(false);
    grid.changed = false;
}

}  // namespace chrsub::platform
