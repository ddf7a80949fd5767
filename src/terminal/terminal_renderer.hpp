// Draws a DisplayGrid on a terminal with escape sequences. It remembers what
// the terminal shows now (which model row each terminal row holds, the cursor,
// the colours last set) and sends only the difference: the text area's pending
// scrolls as a scroll of the terminal's own rows (so the shell's text above
// scrolls with it and row 25 stays), then the changed cells, the bells and the
// cursor, the cheapest cursor move first. Pure: it appends bytes to a buffer
// and makes no system call.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/display_grid.hpp"
#include "terminal/terminal_geometry.hpp"

namespace chrsub::terminal {

class TerminalRenderer {
public:
    // A terminal of `size` whose cursor stood at `start` (terminal row and
    // column, 1-based); `utf8` chooses code page 437 glyphs in UTF-8 over
    // ASCII stand-ins. The terminal's present text is taken to be the model's
    // blank rows, so nothing is cleared. Without `colour` (NO_COLOR) every
    // cell is drawn in the terminal's own colours, bright ones too; blinking
    // is not a colour and stays.
    TerminalRenderer(TerminalSize size, platform::CursorPosition start, bool utf8, bool colour = true);

    // Appends the bytes that bring the terminal from what it shows to the
    // grid, and clears the grid's marks (dirty cells, scrolls, bells,
    // changed). Every batch ends with the colours reset and the cursor
    // visible.
    void render(platform::DisplayGrid& grid, std::string& out);

    // The terminal has a new size: everything in view is drawn anew.
    void resize(TerminalSize size);

    // Bytes that did not come from the renderer (an error report) moved the
    // terminal's cursor. Until the grid changes again, render sends nothing,
    // so the cursor stays after those bytes.
    void forget_cursor() {
        cursor_known_ = false;
        foreign_output_ = true;
    }

    // The model's cursor for the terminal's cursor at start.
    platform::CursorPosition start_cursor() const { return start_cursor_; }

private:
    void scroll_text_area(int lines, std::string& out);
    void draw_row(int view_row, const platform::DisplayGrid& grid, bool whole, std::string& out);
    void draw_cell(int terminal_row, int column, platform::Cell cell, std::string& out);
    void move_cursor(int terminal_row, int column, std::string& out);
    void set_attribute(std::uint8_t attribute, std::string& out);
    void set_blink_only(bool blink, std::string& out);
    void reset_attribute(std::string& out);
    int view_row_of(int model_row) const;

    TerminalSize size_;
    int row_offset_ = 0;
    bool utf8_;
    bool colour_;
    platform::CursorPosition start_cursor_;

    RowLayout layout_;
    // [view row]: the model row whose cells the terminal row shows now; 0 when
    // it is not known (after a scroll brought in a new line, or a resize).
    std::array<int, platform::screen_rows> showing_{};

    bool cursor_known_ = false;
    bool foreign_output_ = false;
    int cursor_row_ = 0;     // terminal row
    int cursor_column_ = 0;  // terminal column

    // The colours last set; unknown until the first batch resets them.
    bool attribute_known_ = false;
    bool attribute_is_default_ = false;
    std::uint8_t attribute_ = 0;
};

}  // namespace chrsub::terminal
