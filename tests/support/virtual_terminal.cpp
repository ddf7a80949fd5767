/*
 * Passes a program's output bytes to libvterm and reads the resulting screen back as glyphs,
 * colours and cursor position. While feed() runs, libvterm calls back into this object, and the
 * callbacks collect replies, bells, scrolled lines and cursor visibility in its members. Where
 * libvterm is not built in, a second set of definitions keeps the size and shows blanks. The
 * functions after the conditional part serve both builds, because they reach the screen only
 * through feed(), code_point(), colours() and cursor().
 */
#include "support/virtual_terminal.hpp"

#include <algorithm>
#include <sstream>

#if CHRSUB_HAVE_VTERM
#include <vterm.h>
#endif

namespace chrsub::testing {

#if CHRSUB_HAVE_VTERM

// The libvterm handles and the callbacks it is given. libvterm keeps the address of `callbacks`,
// so the table lives here as long as the screen does. Each callback's `user` is the owning
// VirtualTerminal, whose address must therefore not change.
struct VirtualTerminal::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};

    static void output(const char* bytes, size_t length, void* user) {
        static_cast<VirtualTerminal*>(user)->replies_.append(bytes, length);
    }
    static int push_line(int, const VTermScreenCell*, void* user) {
        ++static_cast<VirtualTerminal*>(user)->scrolled_off_;
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<VirtualTerminal*>(user)->bells_;
        return 1;
    }
    // libvterm takes over a property's new value only when this returns non-zero, so the
    // properties ignored here are accepted too.
    static int set_property(VTermProp property, VTermValue* value, void* user) {
        if (property == VTERM_PROP_CURSORVISIBLE) {
            static_cast<VirtualTerminal*>(user)->cursor_visible_ = value->boolean != 0;
        }
        return 1;
    }

    // Takes 1-based positions, where libvterm counts from 0. Outside the screen libvterm fills
    // nothing in, and the zeroed cell reads as a blank.
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
};

VirtualTerminal::VirtualTerminal(int rows, int columns)
    : impl_(std::make_unique<Impl>()), rows_(rows), columns_(columns) {
    impl_->vt = vterm_new(rows, columns);
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(impl_->vt, &Impl::output, this);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    impl_->callbacks.sb_pushline = &Impl::push_line;
    impl_->callbacks.bell = &Impl::bell;
    impl_->callbacks.settermprop = &Impl::set_property;
    vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, this);
    // A screen must be reset before its first use. The callbacks are set by then, so the
    // properties that the reset announces reach set_property().
    vterm_screen_reset(impl_->screen, 1);
}

// Frees the screen along with the terminal. impl_ and its callback table are destroyed only after
// this body.
VirtualTerminal::~VirtualTerminal() { vterm_free(impl_->vt); }

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 character that they do
// not finish.
std::size_t unfinished_character(std::string_view bytes) {
    // Three bytes are enough: an unfinished character is at most a four-byte one lacking its last
    // byte.
    const std::size_t look = std::min<std::size_t>(bytes.size(), 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        // Continuation bytes are passed over until the byte that starts the character. For E2 95,
        // E2 is found at back = 2 and announces 3 bytes, so 2 are unfinished; for E2 95 91, back
        // is 3 and the result is 0.
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                                   : (byte & 0xF0) == 0xE0 ? 3
                                   : (byte & 0xF8) == 0xF0 ? 4
                                                           : 1;
        return length > back ? back : 0;
    }
    // Reached for empty input or when only continuation bytes were seen: nothing is held back.
    return 0;
}

}  // namespace

// libvterm decodes each write by itself: a character cut between two writes
// (a read of the pseudo-terminal ends where it ends) would show as
// replacement characters and shift the rest of the row.
void VirtualTerminal::feed(std::string_view bytes) {
    // Declared outside the `if` because `bytes` may view it until the end of the function.
    std::string joined;
    if (!unfinished_.empty()) {
        joined = std::move(unfinished_) + std::string(bytes);
        unfinished_.clear();
        bytes = joined;
    }
    const std::size_t whole = bytes.size() - unfinished_character(bytes);
    unfinished_.assign(bytes.substr(whole));
    vterm_input_write(impl_->vt, bytes.data(), whole);
    vterm_screen_flush_damage(impl_->screen);
}

void VirtualTerminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(impl_->vt, rows, columns);
}

char32_t VirtualTerminal::code_point(int row, int column) const {
    VTermScreenCell cell = impl_->cell(row, column);
    // Only the cell's first code point counts; combining marks stored after it are dropped.
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

namespace {

int colour_index(const VTermColor& colour, bool foreground) {
    // Tested first, since libvterm marks a default colour with a flag beside its RGB or indexed
    // value.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

}  // namespace

CellColours VirtualTerminal::colours(int row, int column) const {
    VTermScreenCell cell = impl_->cell(row, column);
    CellColours colours;
    colours.foreground = colour_index(cell.fg, true);
    colours.background = colour_index(cell.bg, false);
    colours.blink = cell.attrs.blink != 0;
    colours.bold = cell.attrs.bold != 0;
    colours.reverse = cell.attrs.reverse != 0;
    return colours;
}

TerminalCursor VirtualTerminal::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &position);
    return {position.row + 1, position.col + 1};
}

#else  // no libvterm: a terminal that shows nothing

struct VirtualTerminal::Impl {};

VirtualTerminal::VirtualTerminal(int rows, int columns) : rows_(rows), columns_(columns) {}
// Defined here, where Impl is complete, as the unique_ptr needs for its deletion. In this build
// impl_ stays null.
VirtualTerminal::~VirtualTerminal() = default;
void VirtualTerminal::feed(std::string_view) {}
void VirtualTerminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
}
char32_t VirtualTerminal::code_point(int, int) const { return U' '; }
CellColours VirtualTerminal::colours(int, int) const { return {}; }
TerminalCursor VirtualTerminal::cursor() const { return {}; }

#endif

// The swap leaves replies_ empty, so each answer is handed out once.
std::string VirtualTerminal::take_replies() {
    std::string replies;
    replies.swap(replies_);
    return replies;
}

namespace {

// Each following byte carries six bits. U+2551 takes the three-byte branch: E0|2, 80|15, 80|11
// (hex) give E2 95 91.
void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

}  // namespace

std::string VirtualTerminal::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) append_utf8(text, code_point(row, column));
    std::size_t end = text.find_last_not_of(' ');
    // A row of blanks has no last glyph (npos) and becomes the empty string.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string VirtualTerminal::screen_text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d|", row);
        text += number;
        text += row_text(row);
        text += '\n';
    }
    return text;
}

// Searches row by row, so text that runs over a row's end is not found, nor are blanks at the end
// of a row, which row_text() drops.
bool VirtualTerminal::shows(std::string_view text) const {
    for (int row = 1; row <= rows_; ++row) {
        if (row_text(row).find(text) != std::string::npos) return true;
    }
    return false;
}

// The cursor is read first, because its cell is where the blank lands, replacing what stood there.
// The string literals are split because "\x1b7" would take the 7 into the hex escape.
CellColours VirtualTerminal::pen_colours() {
    TerminalCursor at = cursor();
    // Saving the cursor saves the pen too; the blank is written with the
    // pen as the program left it.
    feed("\x1b" "7 \x1b" "8");
    return colours(at.row, at.column);
}

// A final CR LF ends the last row without starting another: "a\r\n" gives one row, "a\r\n\r\n"
// gives "a" and an empty one.
std::vector<std::string> rows_of_lines(std::string_view text) {
    std::vector<std::string> rows;
    while (!text.empty()) {
        std::size_t end = text.find("\r\n");
        std::string row(text.substr(0, end));
        // For a blank row npos + 1 wraps to 0, and the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(std::move(row));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return rows;
}

::testing::AssertionResult rows_read(const VirtualTerminal& terminal, int first_row,
                                     const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        int row = first_row + static_cast<int>(i);
        // A row past the terminal's end gets a text of its own, so that even an expected empty row
        // fails there instead of matching a blank.
        std::string shown = row <= terminal.rows() ? terminal.row_text(row) : "(beyond the last row)";
        if (shown != rows[i]) {
            return ::testing::AssertionFailure() << "row " << row << " reads \"" << shown << "\", expected \""
                                                 << rows[i] << "\"\n" << terminal.screen_text();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace chrsub::testing
