#include "console/screen.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>

#include "base/byte_table.hpp"
#include "runtime/run_error.hpp"

namespace chrsub::console {

using runtime::ErrorNumber;

namespace {

using platform::Cell;
using platform::screen_columns;
using platform::screen_rows;
using platform::text_area_rows;

constexpr int wrap_pending_column = screen_columns + 1;
constexpr unsigned char blank = 32;

// The ten codes that act instead of being drawn.
constexpr base::ByteTable is_control = base::byte_table({7, 9, 10, 11, 12, 13, 28, 29, 30, 31});

// In stream mode only these bytes are not written as they are.
constexpr base::ByteTable is_stream_special = base::byte_table({0, 10, 13});

constexpr unsigned char attribute_of(int foreground, int background) {
    return static_cast<unsigned char>((foreground >= 16 ? 0x80 : 0) | ((background % 8) << 4) |
                                      (foreground % 16));
}

// Where the next control code stands in [from, end), or `end`.
const unsigned char* next_control(const unsigned char* from, const unsigned char* end) {
    while (from != end && !is_control[*from]) ++from;
    return from;
}

// Where the next NUL, CR or LF stands, or the text's end.
std::size_t next_stream_special(std::string_view text, std::size_t from) {
    while (from < text.size() && !is_stream_special[static_cast<unsigned char>(text[from])]) ++from;
    return from;
}

}  // namespace

Screen::Screen(platform::ConsoleHost& host, bool stream_mode) : host_(host), stream_mode_(stream_mode) {
    if (stream_mode_) return;
    platform::CursorPosition start = host_.start_cursor();
    row_ = std::clamp(start.row, 1, screen_rows);
    column_ = std::clamp(start.column, 1, screen_columns);
    // The display shows the cursor where it is until the Screen acts.
    grid_.cursor_row = row_;
    grid_.cursor_column = column_;
    if (row_ == screen_rows) {
        // The text area ends at row 24: output that starts on the bottom line
        // goes on one row up, after the text area has made room.
        row_ = text_area_rows;
        scroll_at_first_use_ = true;
    }
}

// --- operations ---

void Screen::print_text(std::string_view text, bool line_end) {
    begin_operation();
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), 32767));
    if (stream_mode_) {
        stream_item(text, length, line_end);
        return;
    }
    print_on_display(text, length, line_end);
}

void Screen::ItemRun::finish() {
    screen_.used_ = true;
    screen_.stream_column_ = column_;
    hand_over();
}

void Screen::ItemRun::take_width(std::size_t length) {
    width_ = length;
    // The fit rule for up to 16 bytes, which always fit at column 1.
    const auto left = static_cast<std::uint32_t>(std::max(0, screen_columns + 1 - column_));
    room_ = left * item_places_by_width[length].reciprocal >> 16;
}

void Screen::ItemRun::hand_over() {
    if (used_ != 0) screen_.host_.write_output(std::string_view(buffer_, used_));
    used_ = 0;
}

// An item on the display under the fit rule.
void Screen::print_on_display(std::string_view text, int length, bool line_end) {
    fit(length);
    put_bytes(text);
    if (line_end) new_line();
    end_operation();
}

void Screen::locate(const std::optional<int>& row, const std::optional<int>& column) {
    begin_operation();
    if (row && (*row < 1 || *row > screen_rows)) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    if (column && (*column < 1 || *column > screen_columns)) {
        runtime::raise_run_error(ErrorNumber::illegal_function_call);
    }
    // A stream has no cursor to move.
    if (!stream_mode_) {
        if (row) row_ = *row;
        if (column) column_ = *column;
    }
    end_operation();
}

void Screen::set_color(int foreground, std::optional<int> background) {
    begin_operation();
    if (foreground < 0 || foreground > 31) runtime::raise_run_error(ErrorNumber::illegal_function_call);
    if (background && (*background < 0 || *background > 15)) {
        runtime::raise_run_error(ErrorNumber::illegal_function_call);
    }
    foreground_ = foreground;
    if (background) background_ = *background;
    attribute_ = attribute_of(foreground_, background_);
    end_operation();
}

void Screen::clear_screen() {
    begin_operation();
    if (!stream_mode_) {
        clear_cells();
        row_ = column_ = 1;
    }
    end_operation();
}

void Screen::put_text(std::string_view bytes) {
    begin_operation();
    if (stream_mode_) {
        stream_bytes(bytes);
    } else {
        put_bytes(bytes);
    }
    end_operation();
}

void Screen::flush() {
    if (stream_mode_) {
        host_.flush_output();
        return;
    }
    // Untouched, the display still shows the shell's cursor: nothing to draw.
    if (!used_) return;
    mark_cursor();
    host_.present(grid_, true);
}

void Screen::put_back() {
    flush();
    if (!stream_mode_ && used_) host_.put_back_display();
}

// --- one operation's frame ---

void Screen::begin_operation() {
    used_ = true;
    if (scroll_at_first_use_) {
        scroll_at_first_use_ = false;
        scroll_text_area();
    }
}

void Screen::end_operation() {
    if (stream_mode_) {
        stream_flush_item();
        return;
    }
    mark_cursor();
    if (grid_.changed) host_.present(grid_, false);
}

void Screen::mark_cursor() {
    int shown_column = std::min(column_, screen_columns);
    if (grid_.cursor_row != row_ || grid_.cursor_column != shown_column) {
        grid_.cursor_row = row_;
        grid_.cursor_column = shown_column;
        grid_.changed = true;
    }
}

// --- the character writer ---

void Screen::put_code(unsigned char code) {
    if (stream_mode_) {
        if (code == 0) return;
        if (code == 10 || code == 13) {
            stream_line_end();
        } else {
            stream_item_.push_back(static_cast<char>(code));
            ++stream_column_;
        }
        return;
    }
    switch (code) {
    case 7:
        ++grid_.pending_bells;
        grid_.changed = true;
        break;
    case 9:
        do put_glyph(blank);
        while ((column_ - 1) % 8 != 0);
        break;
    case 10:
    case 13:
        new_line();
        break;
    case 11:
        row_ = column_ = 1;
        break;
    case 12:
        clear_cells();
        row_ = column_ = 1;
        break;
    case 28:
        if (column_ < screen_columns) {
            ++column_;
        } else if (row_ < text_area_rows) {
            ++row_;
            column_ = 1;
        }
        break;
    case 29:
        if (column_ > 1) {
            --column_;
        } else if (row_ > 1 && row_ <= text_area_rows) {
            --row_;
            column_ = screen_columns;
        }
        break;
    case 30:
        if (row_ > 1 && row_ <= text_area_rows) --row_;
        break;
    case 31:
        if (row_ < text_area_rows) ++row_;
        break;
    default:
        put_glyph(code);
        break;
    }
}

void Screen::put_glyph(unsigned char code) {
    if (column_ == wrap_pending_column) new_line();
    grid_.cells[row_ - 1][column_ - 1] = Cell{code, attribute_};
    grid_.dirty[row_ - 1][column_ - 1] = true;
    grid_.changed = true;
    ++column_;
}

// The bytes as put_code would take them one by one, but a run of glyphs goes
// into its row in one step.
void Screen::put_bytes(std::string_view bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = at + bytes.size();
    while (at != end) {
        if (is_control[*at]) {
            put_code(*at++);
        } else {
            at = put_glyph_run(at, end);
        }
    }
}

// The glyphs from `from` on, up to a control code, the end or the end of the
// row, with the wrap that put_glyph would do before the first; returns where
// it stopped. `from` must be a glyph.
const unsigned char* Screen::put_glyph_run(const unsigned char* from, const unsigned char* end) {
    if (column_ == wrap_pending_column) new_line();
    const std::ptrdiff_t room = wrap_pending_column - column_;
    const unsigned char* row_end = end - from > room ? from + room : end;
    const unsigned char* stop = next_control(from, row_end);
    const auto count = static_cast<std::size_t>(stop - from);
    Cell* cells = &grid_.cells[row_ - 1][column_ - 1];
    for (std::size_t at = 0; at < count; ++at) cells[at] = Cell{from[at], attribute_};
    std::fill_n(&grid_.dirty[row_ - 1][column_ - 1], count, true);
    grid_.changed = true;
    column_ += static_cast<int>(count);
    return stop;
}

void Screen::new_line() {
    column_ = 1;
    if (row_ == screen_rows) {
        row_ = text_area_rows;
        scroll_text_area();
    } else if (row_ == text_area_rows) {
        scroll_text_area();
    } else {
        ++row_;
    }
}

// Rows 2-24 move up with their dirty marks, so that the host can scroll the
// terminal and redraw only what changed; the new row 24 is blank and dirty.
void Screen::scroll_text_area() {
    std::move(grid_.cells.begin() + 1, grid_.cells.begin() + text_area_rows, grid_.cells.begin());
    std::move(grid_.dirty.begin() + 1, grid_.dirty.begin() + text_area_rows, grid_.dirty.begin());
    grid_.cells[text_area_rows - 1].fill(Cell{blank, attribute_});
    grid_.dirty[text_area_rows - 1].fill(true);
    ++grid_.pending_scrolls;
    grid_.changed = true;
}

// Every cell is redrawn after this, so scrolls not yet drawn no longer matter.
void Screen::clear_cells() {
    for (auto& row : grid_.cells) row.fill(Cell{blank, attribute_});
    for (auto& row : grid_.dirty) row.fill(true);
    grid_.pending_scrolls = 0;
    grid_.changed = true;
}

bool Screen::fits(int length) const { return fits_at(stream_mode_ ? stream_column_ : column_, length); }

void Screen::fit(int length) {
    if (fits(length)) return;
    if (stream_mode_) {
        stream_line_end();
    } else {
        new_line();
    }
}

// --- stream mode ---

// One printed item, put together and handed on in one write.
void Screen::stream_item(std::string_view text, int length, bool line_end) {
    // Nothing is held between operations; were anything held, it goes first.
    stream_flush_item();
    fit(length);
    stream_bytes(text);
    if (line_end) stream_line_end();
    stream_flush_item();
}

void Screen::stream_bytes(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t special = next_stream_special(bytes, at);
        stream_item_.append(bytes.substr(at, special - at));
        stream_column_ += static_cast<int>(special - at);
        if (special == bytes.size()) break;
        put_code(static_cast<unsigned char>(bytes[special]));
        at = special + 1;
    }
}

void Screen::stream_line_end() {
    stream_item_.append("\r\n");
    stream_column_ = 1;
}

void Screen::stream_flush_item() {
    if (stream_item_.empty()) return;
    host_.write_output(stream_item_);
    stream_item_.clear();
}

}  // namespace chrsub::console
