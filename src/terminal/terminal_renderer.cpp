/*
 * Turns the marks in a DisplayGrid into bytes for the terminal. render scrolls the text area, lays
 * out the rows again, draws dirty cells or whole rows, adds the bells, then places the cursor and
 * resets the colours. Drawing goes through move_cursor and set_attribute, which compare what is
 * wanted with what was last sent and append only the difference. This holds only while the
 * remembered cursor, attribute and row contents match the terminal, so a step that changes one of
 * them by other bytes must update or forget the matching fields.
 */
#include "terminal/terminal_renderer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "terminal/cp437.hpp"

namespace chrsub::terminal {

using platform::Cell;
using platform::CursorPosition;
using platform::DisplayGrid;
using platform::mark_drawn;
using platform::screen_columns;
using platform::screen_rows;
using platform::text_area_rows;
namespace {

constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";
// More bells than this in one batch sound as this many.
constexpr int most_bells = 16;

// PC colour order (black blue green cyan red magenta brown grey) to ANSI order
// (black red green yellow blue magenta cyan white).
constexpr std::array<int, 8> ansi_of_pc{0, 4, 2, 6, 1, 5, 3, 7};

// The low four bits: 0 to 7 become 30 to 37, and the bright 8 to 15 become 90 to 97. Blue, 1,
// gives 30 + 4 = 34, and 15 gives 90 + 7 = 97.
int foreground_sgr(std::uint8_t attribute) {
    int colour = attribute & 0x0F;
    return colour < 8 ? 30 + ansi_of_pc[colour] : 90 + ansi_of_pc[colour - 8];
}
// Bit 7 is blinking and is masked off: 0x9F leaves 1, blue, and gives 44.
int background_sgr(std::uint8_t attribute) { return 40 + ansi_of_pc[(attribute >> 4) & 0x07]; }
bool blinks(std::uint8_t attribute) { return (attribute & 0x80) != 0; }

// A short escape sequence built without allocating.
class Sequence {
public:
    Sequence& text(std::string_view part) {
        for (char byte : part) bytes_[length_++] = byte;
        return *this;
    }
    Sequence& number(int value) {
        char* end = std::to_chars(bytes_.data() + length_, bytes_.data() + bytes_.size(), value).ptr;
        length_ = static_cast<int>(end - bytes_.data());
        return *this;
    }
    // CSI, then the number unless it is the default 1, then the final byte.
    Sequence& csi(int value, char final) {
        text("\x1b[");
        if (value != 1) number(value);
        bytes_[length_++] = final;
        return *this;
    }
    // The view points into this object, so a temporary Sequence has to be appended within the same
    // expression.
    std::string_view view() const { return {bytes_.data(), static_cast<std::size_t>(length_)}; }
    int length() const { return length_; }

private:
    // text and csi write without checking the length, so what is built here must fit. A move with
    // two ten-digit numbers takes 24 bytes, the longest colour change 12.
    std::array<char, 32> bytes_{};
    int length_ = 0;
};

// Leaves out what the terminal takes as 1: row 1, column 1 is ESC [ H and row 12, column 1 is ESC
// [ 12 H. The row is still written when a column follows, as in ESC [ 1 ; 5 H.
Sequence absolute_move(int row, int column) {
    Sequence move;
    move.text("\x1b[");
    if (row != 1 || column != 1) move.number(row);
    if (column != 1) move.text(";").number(column);
    return move.text("H");
}

// Strictly shorter, so on a tie the candidate tried first stays.
void keep_shorter(Sequence& best, const Sequence& candidate) {
    if (candidate.length() < best.length()) best = candidate;
}

}  // namespace

TerminalRenderer::TerminalRenderer(TerminalSize size, CursorPosition start, bool utf8, bool colour)
    : size_(size), row_offset_(row_offset_for(size, start.row)), utf8_(utf8), colour_(colour) {
    // The order matters: the model's cursor needs the row offset, and the layout needs the
    // cursor's row. Copying the layout into showing_ then marks each row as already shown, so the
    // first batch draws dirty cells only.
    start_cursor_ = model_cursor_at_start(size_, row_offset_, start.row, start.column);
    layout_ = blank_layout(size_, row_offset_, start_cursor_.row);
    for (int view_row = 0; view_row < layout_.rows; ++view_row) showing_[view_row] = layout_.model_row[view_row];
}

void TerminalRenderer::resize(TerminalSize size) {
    if (size == size_) return;
    size_ = size;
    // A terminal with fewer rows than screen_rows makes the difference negative, and clamp needs
    // an upper bound that is not below its lower one.
    row_offset_ = std::clamp(row_offset_, 0, std::max(0, size_.rows - screen_rows));
    // Model rows count from 1, so 0 matches none and the next render draws every row in view
    // whole.
    showing_.fill(0);
    cursor_known_ = false;
}

void TerminalRenderer::render(DisplayGrid& grid, std::string& out) {
    // Without foreign output the batch goes on even when the grid is unchanged, so that a resize
    // alone still leads to a redraw.
    if (foreign_output_ && !grid.changed) return;
    foreign_output_ = false;
    // The cursor is hidden while cells change; taken back if none did.
    const std::size_t batch_start = out.size();
    out.append(hide_cursor);
    const std::size_t drawing_start = out.size();

    // This comes before the new layout because it works on the rows the terminal shows now. It
    // also shifts showing_, which the loop below compares with the new layout.
    if (grid.pending_scrolls > 0) scroll_text_area(std::min(grid.pending_scrolls, text_area_rows), out);

    layout_ = layout_rows(grid, size_, row_offset_);
    for (int view_row = 0; view_row < layout_.rows; ++view_row) {
        int model_row = layout_.model_row[view_row];
        draw_row(view_row, grid, showing_[view_row] != model_row, out);
        showing_[view_row] = model_row;
    }

    const bool drew = out.size() > drawing_start;
    if (!drew) out.resize(batch_start);

    // Added after drew is settled, so that bells alone do not hide and show the cursor.
    out.append(static_cast<std::size_t>(std::min(grid.pending_bells, most_bells)), '\a');

    int cursor_view_row = view_row_of(grid.cursor_row);
    // When the cursor's row is not in view, the terminal's cursor stays where the drawing left it.
    if (cursor_view_row >= 0) {
        int width = std::min(size_.columns, screen_columns);
        move_cursor(layout_.first_row + cursor_view_row, std::clamp(grid.cursor_column, 1, width), out);
    }
    reset_attribute(out);
    if (drew) out.append(show_cursor);
    // Last, since the steps above still read the marks.
    mark_drawn(grid);
}

// The terminal rows that show the text area (the view's rows before row 25)
// scroll within a scroll region, so that the terminal keeps what they showed
// and the rows after them stay; the new rows at the bottom are drawn afresh.
void TerminalRenderer::scroll_text_area(int lines, std::string& out) {
    // Ends as the lowest view row that holds a text area row, or -1 when none is in view and there
    // is nothing to scroll.
    int last = -1;
    for (int view_row = 0; view_row < layout_.rows; ++view_row) {
        if (layout_.model_row[view_row] <= text_area_rows) last = view_row;
    }
    if (last < 0) return;
    const int height = last + 1;
    const int count = std::min(lines, height);
    const int top = layout_.first_row;
    const int bottom = layout_.first_row + last;

    // Some terminals fill new lines with the current background colour, so the pen is made plain
    // before any line scrolls in.
    reset_attribute(out);
    Sequence region;
    region.text("\x1b[").number(top).text(";").number(bottom).text("r");
    out.append(region.view());
    // A line feed scrolls the region only from its bottom row; higher up it would just move the
    // cursor down.
    out.append(absolute_move(bottom, 1).view());
    out.append(static_cast<std::size_t>(count), '\n');
    // Resetting the region homes the cursor on some terminals.
    out.append("\x1b[r");
    cursor_known_ = false;

    // Going upwards in index lets the shift work in place, as each entry is read before it is
    // overwritten. The model's rows have moved too, so the number drops by lines: for one line on
    // a full view, entry 0 takes 2 from entry 1 and stores 1, which matches the layout. The bottom
    // entry becomes 0 and is drawn whole.
    for (int view_row = 0; view_row <= last; ++view_row) {
        int from = view_row + count;
        int shown = from <= last ? showing_[from] : 0;
        showing_[view_row] = (shown >= 1 && shown <= text_area_rows && shown - lines >= 1) ? shown - lines : 0;
    }
}

void TerminalRenderer::draw_row(int view_row, const DisplayGrid& grid, bool whole, std::string& out) {
    const int model_row = layout_.model_row[view_row];
    const int terminal_row = layout_.first_row + view_row;
    // Cells past a narrow terminal's edge are not sent although their marks are cleared
    // afterwards; a resize sets showing_ to 0, so they are drawn once they fit.
    const int width = std::min(size_.columns, screen_columns);
    const auto& cells = grid.cells[model_row - 1];
    const auto& dirty = grid.dirty[model_row - 1];
    // Most rows have nothing to draw.
    if (!whole && std::memchr(dirty.data(), true, dirty.size()) == nullptr) return;
    for (int column = 1; column <= width; ++column) {
        if (whole || dirty[column - 1]) draw_cell(terminal_row, column, cells[column - 1], out);
    }
}

void TerminalRenderer::draw_cell(int terminal_row, int column, Cell cell, std::string& out) {
    move_cursor(terminal_row, column, out);
    set_attribute(cell.attribute, out);
    if (utf8_) {
        out.append(cp437::utf8_glyphs[cell.code].view());
    } else {
        out.push_back(cp437::ascii_stand_ins[cell.code]);
    }
    if (column >= size_.columns) {
        // A glyph in the last column leaves the terminal waiting to wrap,
        // where relative moves differ between terminals.
        cursor_known_ = false;
    } else {
        // Each glyph moves the cursor by one column, so a run of neighbouring cells needs no moves
        // between them.
        cursor_column_ = column + 1;
    }
}

void TerminalRenderer::move_cursor(int terminal_row, int column, std::string& out) {
    if (cursor_known_ && terminal_row == cursor_row_ && column == cursor_column_) return;
    // The absolute move works from anywhere and is the only choice while the cursor is unknown.
    // Known, a relative form can beat it: from column 10 to 9 of row 5, a backspace is one byte
    // against six.
    Sequence best = absolute_move(terminal_row, column);
    if (cursor_known_) {
        if (terminal_row == cursor_row_) {
            Sequence candidate;
            if (column == 1) {
                candidate.text("\r");
            } else if (column == cursor_column_ - 1) {
                candidate.text("\b");
            } else if (column < cursor_column_) {
                candidate.csi(cursor_column_ - column, 'D');
            } else {
                candidate.csi(column - cursor_column_, 'C');
            }
            keep_shorter(best, candidate);
            keep_shorter(best, Sequence().csi(column, 'G'));
        } else if (column == cursor_column_) {
            if (terminal_row < cursor_row_) {
                keep_shorter(best, Sequence().csi(cursor_row_ - terminal_row, 'A'));
            } else {
                keep_shorter(best, Sequence().csi(terminal_row - cursor_row_, 'B'));
            }
            keep_shorter(best, Sequence().csi(terminal_row, 'd'));
        } else if (column == 1 && terminal_row == cursor_row_ + 1) {
            // The row below is on the terminal, so the cursor is not on the last row and the line
            // feed cannot scroll.
            keep_shorter(best, Sequence().text("\r\n"));
        }
    }
    out.append(best.view());
    cursor_known_ = true;
    cursor_row_ = terminal_row;
    cursor_column_ = column;
}

void TerminalRenderer::set_attribute(std::uint8_t attribute, std::string& out) {
    if (!colour_) {
        set_blink_only(blinks(attribute), out);
        return;
    }
    // attribute_ counts only while the pen is not the plain one. After a reset even 0x07 is sent
    // again, as the terminal's own colours need not be grey on black.
    if (attribute_known_ && !attribute_is_default_ && attribute == attribute_) return;
    Sequence sgr;
    sgr.text("\x1b[");
    bool first = true;
    auto add = [&](int value) {
        if (!first) sgr.text(";");
        sgr.number(value);
        first = false;
    };
    // An unknown pen may carry any earlier setting; the leading 0 clears it, and the rest is then
    // chosen as from a plain pen.
    if (!attribute_known_) add(0);
    bool from_plain = !attribute_known_ || attribute_is_default_;
    if (from_plain || foreground_sgr(attribute) != foreground_sgr(attribute_)) add(foreground_sgr(attribute));
    if (from_plain || background_sgr(attribute) != background_sgr(attribute_)) add(background_sgr(attribute));
    // From a plain pen blinking is sent only when on, otherwise only when it changes: 0x9F to 0x1F
    // sends 25 alone.
    if (from_plain ? blinks(attribute) : blinks(attribute) != blinks(attribute_)) add(blinks(attribute) ? 5 : 25);
    // There is always a parameter by now, because two different attribute bytes differ in
    // foreground, background or blinking. An empty ESC [ m would be a reset.
    sgr.text("m");
    out.append(sgr.view());
    attribute_known_ = true;
    attribute_is_default_ = false;
    attribute_ = attribute;
}

// Without colours the pen is the terminal's plain one, blinking or not.
void TerminalRenderer::set_blink_only(bool blink, std::string& out) {
    if (!blink) {
        reset_attribute(out);
        return;
    }
    // Without colours a pen that is not plain can only be the blinking one, so nothing has to be
    // sent.
    if (attribute_known_ && !attribute_is_default_) return;
    out.append(attribute_known_ ? "\x1b[5m" : "\x1b[0;5m");
    attribute_known_ = true;
    attribute_is_default_ = false;
    attribute_ = 0x80;
}

void TerminalRenderer::reset_attribute(std::string& out) {
    if (attribute_known_ && attribute_is_default_) return;
    out.append("\x1b[0m");
    attribute_known_ = true;
    attribute_is_default_ = true;
}

int TerminalRenderer::view_row_of(int model_row) const {
    for (int view_row = 0; view_row < layout_.rows; ++view_row) {
        if (layout_.model_row[view_row] == model_row) return view_row;
    }
    return -1;
}

}  // namespace chrsub::terminal
