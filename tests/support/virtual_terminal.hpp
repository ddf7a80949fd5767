// A terminal emulator in memory (libvterm) that a test feeds bytes and reads
// back cell by cell. Without libvterm (CHRSUB_HAVE_VTERM 0) it shows nothing
// and every test that needs it skips: use CHRSUB_REQUIRE_VTERM().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#ifndef CHRSUB_HAVE_VTERM
#define CHRSUB_HAVE_VTERM 0
#endif

// Skips the current test, loudly, when the emulator is not built in.
#define CHRSUB_REQUIRE_VTERM()                                                             \
    do {                                                                                   \
        if (!CHRSUB_HAVE_VTERM)                                                            \
            GTEST_SKIP() << "SKIPPED: libvterm was not found when this was built: the "   \
                            "terminal test did NOT run (install libvterm-dev and reconfigure)"; \
    } while (0)

namespace chrsub::testing {

// A cell's colours as palette indexes 0-15 (ANSI order: 0 black, 1 red, 2
// green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8-15 bright), -1 for
// the terminal's default colour, -2 for a colour given as RGB.
struct CellColours {
    int foreground = -1;
    int background = -1;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
    friend bool operator==(const CellColours&, const CellColours&) = default;
};

struct TerminalCursor {
    int row = 1;     // 1-based
    int column = 1;  // 1-based
    friend bool operator==(const TerminalCursor&, const TerminalCursor&) = default;
};

class VirtualTerminal {
public:
    VirtualTerminal(int rows, int columns);
    ~VirtualTerminal();
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;

    // Bytes sent to the terminal, as a program writes them, in pieces cut
    // anywhere: a character's start is kept until the rest of it comes.
    void feed(std::string_view bytes);
    // What the terminal has answered since the last call (cursor reports...).
    std::string take_replies();
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // A row's glyphs in UTF-8, trailing blanks dropped; rows are 1-based.
    std::string row_text(int row) const;
    // Every row's text, one line each: for failure messages.
    std::string screen_text() const;
    // The cell's code point; U+0020 for an empty cell.
    char32_t code_point(int row, int column) const;
    CellColours colours(int row, int column) const;
    TerminalCursor cursor() const;
    bool cursor_visible() const { return cursor_visible_; }
    // Lines that scrolled off the top of the whole screen.
    int lines_scrolled_off() const { return scrolled_off_; }
    int bells() const { return bells_; }
    // True when `text` appears on some row.
    bool shows(std::string_view text) const;
    // The colours that text written now would get: for checking that a
    // program left the terminal's colours as it found them. Writes one blank
    // at the cursor, which stays where it was.
    CellColours pen_colours();

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> impl_;
    int rows_;
    int columns_;
    std::string replies_;
    // The start of a UTF-8 character that the last feed ended in.
    std::string unfinished_;
    bool cursor_visible_ = true;
    int scrolled_off_ = 0;
    int bells_ = 0;
};

// The rows that printable text with CR LF line ends shows from column 1 on,
// trailing blanks dropped, as row_text() reads them.
std::vector<std::string> rows_of_lines(std::string_view text);

// Whether the terminal's rows from `first_row` on read `rows` (row_text);
// on failure the first row that differs and the whole screen.
::testing::AssertionResult rows_read(const VirtualTerminal& terminal, int first_row,
                                     const std::vector<std::string>& rows);

}  // namespace chrsub::testing
