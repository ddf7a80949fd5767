/*
 * Checks Screen against a fake console host that records what reaches it, in the two modes chosen
 * by the constructor's second argument: false for a display with a grid, true for a plain byte
 * stream. A display test sets the host's starting cursor, prints or moves, and then compares grid
 * cells, change marks, cursor and the host's counters. The cursor column runs from 1 to 81, where
 * 81 means that column 80 has been written and the wrap is still to come; in stream mode it can go
 * further. The property tests send the same bytes by two or three routes to separate screens and
 * require equal results.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/fake_console_host.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::console {
namespace {

using testing::FakeConsoleHost;
using testing::run_error_of;

// The error that an argument out of range for locate or set_color has to raise in both modes.
constexpr auto illegal_function_call = runtime::ErrorNumber::illegal_function_call;

// The codes of one row, columns 1-80.
std::string row_text(const Screen& screen, int row) {
    std::string text;
    // Rows and columns count from 1 in the tests and from 0 in the grid, so row 25 is cells[24].
    for (const auto& cell : screen.grid().cells[row - 1]) text.push_back(static_cast<char>(cell.code));
    return text;
}

// Columns first..last of a row.
std::string cells_text(const Screen& screen, int row, int first, int last) {
    // substr takes an offset and a count, and both ends are included: columns 27 to 49 become
    // offset 26 and 23 characters.
    return row_text(screen, row).substr(first - 1, last - first + 1);
}

std::string blanks(int count) { return std::string(count, ' '); }

// One byte as its own operation, glyph or control code.
void put_char(Screen& screen, unsigned char code) {
    // The length is given as 1, so code 0 also arrives as a one-byte text and not as an empty one.
    // The view points at the parameter, which lives until the call returns.
    screen.put_text(std::string_view(reinterpret_cast<const char*>(&code), 1));
}

// The fit rule alone, as an operation: a line end first when an item of
// `length` bytes does not fit in the rest of the line and the cursor is not
// on column 1.
void fit_item(Screen& screen, int length) {
    const int column = screen.cursor_column();
    // From column 71 there is room for 80 - 70 = 10 bytes, so 10 fit and 11 bring a line end. On
    // column 81 the room is 0 and an empty item still fits; on column 82 it is -1 and even an
    // empty one does not. Column 1 is exempt, since a line end there would give an empty line
    // without making more room.
    screen.put_text(length <= 80 - (column - 1) || column == 1 ? "" : "\r");
}

class DisplayScreen : public ::testing::Test {
protected:
    FakeConsoleHost host;

    Screen& screen_at(int row, int column) {
        // A screen whose host starts on row 25 takes itself to be on row 24 and scrolls at its
        // first operation. To really stand on the bottom line, the screen starts on row 1 and then
        // goes to row 25 with locate.
        host.cursor_at_start = {row == 25 ? 1 : row, column};
        // This destroys the screen of an earlier call, so a test that calls again in a loop must
        // take the new reference each time. The host stays the same object throughout the test.
        screen_.emplace(host, false);
        if (row == 25) screen_->locate(25, column);
        return *screen_;
    }
    // Without an earlier screen_at this makes a screen at row 1, column 1. A test that builds its
    // own local Screen must ask that one for its cursor, because expect_cursor looks at the
    // member.
    Screen& screen() { return screen_ ? *screen_ : screen_at(1, 1); }

    void expect_cursor(int row, int column) {
        EXPECT_EQ(screen().cursor_row(), row);
        EXPECT_EQ(screen().cursor_column(), column);
    }

private:
    // Declared after the host and therefore destroyed before it, so the screen does not outlive
    // the host it works on.
    std::optional<Screen> screen_;
};

// --- lines, the fit rule and the glyph wrap ---

TEST_F(DisplayScreen, EightyCharactersWithLineEndAdvanceOneRow) {
    // Eighty glyphs leave the cursor on row 3, column 81. The line end then uses up the pending
    // wrap and goes to row 4, not to row 5.
    Screen& s = screen_at(3, 1);
    s.print_text(std::string(80, 'x'), true);
    EXPECT_EQ(row_text(s, 3), std::string(80, 'x'));
    EXPECT_EQ(row_text(s, 4), blanks(80));
    expect_cursor(4, 1);
}

// One item printed from row 5. An end column of 81 stands for a pending wrap, and for length 0 the
// two first_ fields are not checked.
struct FitCase {
    int column;
    int length;
    int first_row;     // where the item starts
    int first_column;
    int end_row;       // the cursor after it
    int end_column;
};

// A case prints as where its item starts, which is also what ctest calls it.
void PrintTo(const FitCase& c, std::ostream* out) {
    *out << "column " << c.column << " length " << c.length;
}

class FitRule : public DisplayScreen, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitRule, ItemStartsWhereItFitsWhole) {
    const FitCase& c = GetParam();
    Screen& s = screen_at(5, c.column);
    std::string item;
    // The letters run from a to z and start over, so the 'a' looked for below marks the item's
    // first byte.
    for (int i = 0; i < c.length; ++i) item.push_back(static_cast<char>('a' + i % 26));
    s.print_text(item, false);
    expect_cursor(c.end_row, c.end_column);
    // An empty item writes no cell, so only its cursor can be checked.
    if (c.length > 0) {
        EXPECT_EQ(s.grid().cells[c.first_row - 1][c.first_column - 1].code, 'a');
    }
}

// From column 75 there are 6 columns left, so 10 bytes start on row 6 and end before column 11.
// From column 40 there are 41 left, so 100 bytes start on row 6, fill its 80 columns and put 20 on
// row 7. From column 1 the same 100 bytes stay on row 5 and wrap after 80.
INSTANTIATE_TEST_SUITE_P(Items, FitRule,
                         ::testing::Values(FitCase{75, 10, 6, 1, 6, 11},   // does not fit: next row
                                           FitCase{71, 10, 5, 71, 5, 81},  // ends in 80: wrap pending
                                           FitCase{72, 10, 6, 1, 6, 11},
                                           FitCase{1, 80, 5, 1, 5, 81},
                                           FitCase{1, 100, 5, 1, 6, 21},   // only glyph wrap breaks it
                                           FitCase{40, 100, 6, 1, 7, 21},
                                           FitCase{1, 0, 5, 1, 5, 1},
                                           FitCase{80, 1, 5, 80, 5, 81},
                                           FitCase{80, 2, 6, 1, 6, 3}));

TEST_F(DisplayScreen, HundredCharactersContinueOnTheNextRow) {
    Screen& s = screen_at(1, 1);
    std::string item = std::string(80, 'a') + std::string(20, 'b');
    s.print_text(item, false);
    EXPECT_EQ(row_text(s, 1), std::string(80, 'a'));
    EXPECT_EQ(row_text(s, 2), std::string(20, 'b') + blanks(60));
}

// Ten glyphs from column 71 end with the wrap pending. Neither route for an empty item may resolve
// it; the explicit line end does, and moves down one row, not two.
TEST_F(DisplayScreen, EmptyItemNeverMovesTheCursorEvenWhenWrapPending) {
    Screen& s = screen_at(7, 71);
    s.print_text("0123456789", false);
    expect_cursor(7, 81);
    s.print_text("", false);
    expect_cursor(7, 81);
    fit_item(s, 0);
    expect_cursor(7, 81);
    EXPECT_EQ(s.grid().cursor_column, 80);  // shown on the last column
    s.print_text("", true);
    expect_cursor(8, 1);
}

// Writing column 80 does not move to the next row by itself. The next glyph does that first and
// then takes column 1, which leaves the cursor on column 2.
TEST_F(DisplayScreen, GlyphAfterWrapPendingStartsTheNextRow) {
    Screen& s = screen_at(2, 80);
    put_char(s, 'x');
    expect_cursor(2, 81);
    put_char(s, 'y');
    EXPECT_EQ(s.grid().cells[1][79].code, 'x');
    EXPECT_EQ(s.grid().cells[2][0].code, 'y');
    expect_cursor(3, 2);
}

// --- line ends and scrolling ---

struct LineEndCase {
    // The row the line end is given on, the row it leads to, and how many scrolls it costs.
    int row;
    int end_row;
    int scrolls;
};

void PrintTo(const LineEndCase& c, std::ostream* out) { *out << "row " << c.row; }

class LineEnd : public DisplayScreen, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnd, ScrollsOnlyFromTheLastTwoRows) {
    const LineEndCase& c = GetParam();
    Screen& s = screen_at(c.row, 1);
    // Taken after the set-up, so that only scrolls caused by the print are counted.
    int before = host.scrolls;
    s.print_text("text", true);
    EXPECT_EQ(host.scrolls - before, c.scrolls);
    expect_cursor(c.end_row, 1);
}

// Rows 1 and 23 have a row below them to move to. Row 24 scrolls and keeps the cursor there, and
// row 25 scrolls too but goes on at row 24.
INSTANTIATE_TEST_SUITE_P(Rows, LineEnd,
                         ::testing::Values(LineEndCase{1, 2, 0}, LineEndCase{23, 24, 0},
                                           LineEndCase{24, 24, 1}, LineEndCase{25, 24, 1}));

TEST_F(DisplayScreen, ScrollMovesRowsUpAndKeepsTheBottomLine) {
    Screen& s = screen_at(1, 1);
    // Each row carries its own number, so after one scroll row 1 must show "row 2" and row 23 "row
    // 24".
    for (int row = 1; row <= 24; ++row) {
        s.locate(row, 1);
        s.print_text("row " + std::to_string(row), false);
    }
    s.locate(25, 1);
    s.print_text("bottom line", false);
    // Set after all texts are written, so attribute 0x0F can come only from the blanks that the
    // scroll makes.
    s.set_color(15);
    s.locate(24, 1);
    s.print_text("", true);

    EXPECT_EQ(cells_text(s, 1, 1, 5), "row 2");
    EXPECT_EQ(cells_text(s, 23, 1, 6), "row 24");
    EXPECT_EQ(row_text(s, 24), blanks(80));
    EXPECT_EQ(s.grid().cells[23][0].attribute, 0x0F);  // blanks of the new row in the current colour
    EXPECT_EQ(cells_text(s, 25, 1, 11), "bottom line");
    expect_cursor(24, 1);
}

// The line end scrolls rows 1 to 24 and leaves row 25 as it is, so "next" lands on the fresh row
// 24 and ends before column 5.
TEST_F(DisplayScreen, LineEndOnTheBottomLineGoesOnAtRow24) {
    Screen& s = screen_at(25, 1);
    s.print_text("on 25", true);
    s.print_text("next", false);
    EXPECT_EQ(cells_text(s, 25, 1, 5), "on 25");
    EXPECT_EQ(cells_text(s, 24, 1, 4), "next");
    expect_cursor(24, 5);
}

TEST_F(DisplayScreen, LocateToTheBottomLineAndPrintDoesNotScroll) {
    Screen& s = screen_at(10, 1);
    int before = host.scrolls;
    // The text is 23 characters long: from column 27 it covers columns 27 to 49 and leaves the
    // cursor on 50.
    s.locate(25, 27);
    s.print_text("Hit any key to continue", false);
    EXPECT_EQ(cells_text(s, 25, 27, 49), "Hit any key to continue");
    EXPECT_EQ(cells_text(s, 25, 1, 26), blanks(26));
    expect_cursor(25, 50);
    EXPECT_EQ(host.scrolls, before);
}

TEST_F(DisplayScreen, DirtyMarksMoveWithTheCellsAndScrollsAddUp) {
    // With drawing deferred, scrolls and change marks gather in the screen's grid, where they can
    // be looked at until flush hands them over.
    host.defer_drawing = true;
    Screen& s = screen_at(5, 3);
    s.print_text("A", false);
    s.locate(24, 1);
    // Two line ends on row 24 scroll twice, so the A written at cells[4][2] moves to cells[2][2]
    // and its mark has to move along.
    s.print_text("", true);
    s.print_text("", true);

    const platform::DisplayGrid& grid = s.grid();
    EXPECT_EQ(grid.pending_scrolls, 2);
    EXPECT_TRUE(grid.dirty[2][2]);   // the A, now on row 3
    EXPECT_FALSE(grid.dirty[4][2]);  // nothing left behind on row 5
    EXPECT_EQ(grid.cells[2][2].code, 'A');
    EXPECT_TRUE(grid.dirty[22][0]);  // the blank rows the scrolls made
    EXPECT_TRUE(grid.dirty[23][79]);
    EXPECT_FALSE(grid.dirty[24][0]);  // the bottom line untouched

    // The host receives the grid with both scrolls still counted, and afterwards the screen's own
    // count and marks start again from nothing.
    s.flush();
    EXPECT_EQ(host.scrolls, 2);
    EXPECT_EQ(host.received.pending_scrolls, 2);
    EXPECT_EQ(s.grid().pending_scrolls, 0);
    EXPECT_FALSE(s.grid().dirty[2][2]);
}

// A clear rewrites the whole display, so moving old rows first would be of no use: the pending
// count drops to 0 and all cells are marked instead.
TEST_F(DisplayScreen, ClearingMakesScrollsNotYetDrawnMoot) {
    host.defer_drawing = true;
    Screen& s = screen_at(24, 1);
    s.print_text("", true);
    s.clear_screen();
    EXPECT_EQ(s.grid().pending_scrolls, 0);
    for (const auto& row : s.grid().dirty)
        for (bool dirty : row) ASSERT_TRUE(dirty);
}

// --- control codes ---

TEST_F(DisplayScreen, TabFillsToTheNextStopWithBlanks) {
    struct Case {
        int column;
        int end_row;
        int end_column;
    };
    // Stops are at 9, 17 and so on, eight apart. From column 73 the next would be 81, so the tab
    // fills the row to its end and leaves the wrap pending. From a pending wrap it first goes to
    // the next row and then fills columns 1 to 8.
    for (Case c : {Case{1, 4, 9}, Case{9, 4, 17}, Case{10, 4, 17}, Case{73, 4, 81}, Case{80, 4, 81},
                   Case{81, 5, 9}}) {
        // A screen cannot be started on column 81. Starting on column 80 and writing one glyph
        // leads there.
        Screen& s = screen_at(4, c.column == 81 ? 80 : c.column);
        if (c.column == 81) put_char(s, 'w');
        put_char(s, 9);
        SCOPED_TRACE(c.column);
        expect_cursor(c.end_row, c.end_column);
    }
}

// The tab writes columns 73 to 80, eight blanks, and the dot on column 72 stays. The attribute is
// the background in the high four bits and the foreground in the low four: 1 and 14 give 0x1E.
TEST_F(DisplayScreen, TabAtColumn73WritesBlanksInTheCurrentColour) {
    Screen& s = screen_at(4, 1);
    s.print_text(std::string(80, '.'), false);
    s.locate(4, 73);
    s.set_color(14, 1);
    put_char(s, 9);
    EXPECT_EQ(cells_text(s, 4, 72, 80), "." + blanks(8));
    EXPECT_EQ(s.grid().cells[3][72].attribute, 0x1E);
    EXPECT_EQ(s.grid().cells[3][79].attribute, 0x1E);
    expect_cursor(4, 81);
}

TEST_F(DisplayScreen, Code8IsAGlyphAndCode28MovesOverACellWithoutChangingIt) {
    Screen& s = screen_at(2, 1);
    s.print_text(std::string("\x08", 1), false);
    EXPECT_EQ(s.grid().cells[1][0].code, 8);
    expect_cursor(2, 2);
    put_char(s, 28);
    EXPECT_EQ(s.grid().cells[1][1].code, ' ');
    // The mark is read from the grid the host last received, because the screen's own marks are
    // reset once it has drawn. The cell passed over must not be marked even though the cursor
    // moved.
    EXPECT_FALSE(host.received.dirty[1][1]);
    expect_cursor(2, 3);
}

// Code 12 and clear_screen both take in row 25, which scrolling leaves alone. The blanks get the
// colour in force at the clear, here foreground 2 on background 4, 0x42, and the cursor goes to
// row 1, column 1.
TEST_F(DisplayScreen, Code12ClearsAllRowsLikeClearScreen) {
    Screen& s = screen_at(1, 1);
    for (int row : {1, 12, 24, 25}) {
        s.locate(row, 5);
        s.print_text("text", false);
    }
    s.set_color(2, 4);
    s.locate(13, 40);
    put_char(s, 12);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_text(s, row), blanks(80)) << row;
        EXPECT_EQ(s.grid().cells[row - 1][0].attribute, 0x42) << row;
    }
    expect_cursor(1, 1);

    s.locate(25, 1);
    s.print_text("x", false);
    s.clear_screen();
    EXPECT_EQ(row_text(s, 25), blanks(80));
    expect_cursor(1, 1);
}

struct MoveCase {
    unsigned char code;
    int row;
    int column;  // 81: wrap pending
    int end_row;
    int end_column;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << "code " << int{c.code} << " at row " << c.row << " column " << c.column;
}

class CursorMove : public DisplayScreen, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CursorMove, NeverScrollsNorChangesACell) {
    const MoveCase& c = GetParam();
    Screen& s = screen_at(c.row, c.column == 81 ? 80 : c.column);
    // This glyph changes a cell, so it must come before the scroll count and the copy of the grid
    // are taken.
    if (c.column == 81) put_char(s, 'w');
    int scrolls = host.scrolls;
    // A copy, not a reference: the comparison below needs the cells as they were before the code.
    platform::DisplayGrid before = s.grid();
    put_char(s, c.code);
    expect_cursor(c.end_row, c.end_column);
    EXPECT_EQ(host.scrolls, scrolls);
    EXPECT_EQ(s.grid().cells, before.cells);
}

// Code 28 goes right, 29 left, 30 up, 31 down and 11 to the top left, while 7 does not move. Right
// from column 80 or 81 goes on at column 1 of the next row, and left from column 1 at column 80 of
// the row above. Rows 24 and 25 are not joined: 28 at the end of either stays put, as do 30 and 31
// on row 25 and 31 on row 24. Up and down keep the column, even 81.
INSTANTIATE_TEST_SUITE_P(
    Codes, CursorMove,
    ::testing::Values(MoveCase{28, 5, 10, 5, 11}, MoveCase{28, 5, 80, 6, 1}, MoveCase{28, 5, 81, 6, 1},
                      MoveCase{28, 23, 80, 24, 1}, MoveCase{28, 24, 80, 24, 80}, MoveCase{28, 25, 81, 25, 81},
                      MoveCase{29, 5, 10, 5, 9}, MoveCase{29, 5, 1, 4, 80}, MoveCase{29, 24, 1, 23, 80},
                      MoveCase{29, 1, 1, 1, 1}, MoveCase{29, 25, 1, 25, 1}, MoveCase{29, 5, 81, 5, 80},
                      MoveCase{30, 5, 7, 4, 7}, MoveCase{30, 24, 7, 23, 7}, MoveCase{30, 1, 7, 1, 7},
                      MoveCase{30, 25, 7, 25, 7}, MoveCase{31, 5, 7, 6, 7}, MoveCase{31, 23, 81, 24, 81},
                      MoveCase{31, 24, 7, 24, 7}, MoveCase{31, 25, 7, 25, 7}, MoveCase{11, 17, 40, 1, 1},
                      MoveCase{7, 9, 9, 9, 9}));

// Each bell byte reaches the host's counter but takes no cell and does not move the cursor.
TEST_F(DisplayScreen, BellIsCountedForTheHost) {
    Screen& s = screen_at(3, 3);
    s.print_text("\a\a", false);
    EXPECT_EQ(host.bells, 2);
    expect_cursor(3, 3);
}

// --- locate and set_color ---

TEST_F(DisplayScreen, LocateOutOfRangeRaisesError5AndMovesNothing) {
    Screen& s = screen_at(6, 71);
    s.print_text("0123456789", false);  // wrap pending
    struct Case {
        std::optional<int> row;
        std::optional<int> column;
    };
    // One bad value rejects the whole call: {5, -3} must not move to row 5 although that row is
    // valid. Column 81 is refused as an argument even though the cursor can stand there, and a
    // missing value does not excuse a bad one beside it.
    for (Case c : {Case{0, 1}, Case{26, 1}, Case{1, 0}, Case{1, 81}, Case{-1, std::nullopt},
                   Case{std::nullopt, 81}, Case{30, 90}, Case{5, -3}}) {
        int presents = host.present_calls;
        EXPECT_EQ(run_error_of([&] { s.locate(c.row, c.column); }), illegal_function_call);
        expect_cursor(6, 81);
        EXPECT_EQ(host.present_calls, presents);
    }
}

TEST_F(DisplayScreen, LocateKeepsWhatIsMissing) {
    Screen& s = screen_at(6, 71);
    s.print_text("0123456789", false);
    // Changing only the row keeps column 81, and with it the pending wrap. Giving a column
    // replaces it.
    s.locate(9, std::nullopt);
    expect_cursor(9, 81);
    s.locate(std::nullopt, 15);
    expect_cursor(9, 15);
    s.locate(std::nullopt, std::nullopt);
    expect_cursor(9, 15);
    s.locate(25, 80);
    expect_cursor(25, 80);
}

TEST_F(DisplayScreen, SetColorOutOfRangeRaisesError5AndChangesNothing) {
    Screen& s = screen_at(1, 1);
    s.set_color(12, 3);
    struct Case {
        int foreground;
        std::optional<int> background;
    };
    // The foreground may be 0 to 31 and the background 0 to 15. In {40, 2} the background is valid
    // but must not be taken over, so the glyph below still shows 12 on 3, which is 0x3C.
    for (Case c : {Case{32, std::nullopt}, Case{-1, std::nullopt}, Case{7, 16}, Case{7, -1}, Case{40, 2}}) {
        EXPECT_EQ(run_error_of([&] { s.set_color(c.foreground, c.background); }), illegal_function_call);
    }
    put_char(s, 'x');
    EXPECT_EQ(s.grid().cells[0][0].attribute, 0x3C);
}

TEST_F(DisplayScreen, AttributeOfTheCurrentColour) {
    struct Case {
        int foreground;
        std::optional<int> background;
        unsigned char attribute;
    };
    Screen& s = screen_at(1, 1);
    // A foreground from 16 up sets the top bit and keeps its low four bits: 16 gives 0x80 and 31
    // gives 0x8F. Of the background three bits remain, so 9 becomes 1 (0x17 with foreground 7) and
    // 15 becomes 7 (0x72 with foreground 2). The cases share one screen, and those without a
    // background come first, while it is still 0.
    for (Case c : {Case{7, std::nullopt, 0x07}, Case{15, std::nullopt, 0x0F}, Case{16, std::nullopt, 0x80},
                   Case{31, 0, 0x8F}, Case{7, 9, 0x17}, Case{2, 15, 0x72}, Case{7, 0, 0x07}}) {
        s.set_color(c.foreground, c.background);
        // The glyph of the case before moved the cursor, so each case goes back to the cell that
        // is checked.
        s.locate(1, 1);
        put_char(s, 'x');
        EXPECT_EQ(s.grid().cells[0][0].attribute, c.attribute) << c.foreground;
    }
}

TEST_F(DisplayScreen, BrightThenWhiteKeepsTheBlackBackground) {
    Screen& s = screen_at(1, 1);
    s.set_color(15);
    s.set_color(7);
    put_char(s, 'x');
    EXPECT_EQ(s.grid().cells[0][0].attribute, 0x07);
}

// --- start and end ---

TEST_F(DisplayScreen, StartGoesOnWhereTheTerminalCursorStands) {
    host.cursor_at_start = {12, 30};
    Screen s(host, false);
    EXPECT_EQ(s.cursor_row(), 12);
    EXPECT_EQ(s.cursor_column(), 30);
    s.print_text("here", false);
    EXPECT_EQ(cells_text(s, 12, 30, 33), "here");
    EXPECT_EQ(host.scrolls, 0);
}

// The screen reports row 24 at once, but the scroll that makes room for this waits for the first
// operation; flush does not count as one. Column 10 is kept, so the X lands in cells[23][9], and
// the second print must not scroll again.
TEST_F(DisplayScreen, StartOnTheBottomLineScrollsAtTheFirstOperation) {
    host.cursor_at_start = {25, 10};
    Screen s(host, false);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(host.present_calls, 0);
    s.flush();
    EXPECT_EQ(host.present_calls, 0);  // unused: the display is not touched

    s.print_text("X", false);
    EXPECT_EQ(host.scrolls, 1);
    EXPECT_EQ(s.grid().cells[23][9].code, 'X');
    EXPECT_EQ(s.cursor_row(), 24);
    s.print_text("Y", false);
    EXPECT_EQ(host.scrolls, 1);
}

TEST_F(DisplayScreen, StartOnTheBottomLineScrollsBeforeAnyFirstOperation) {
    // Three of these four operations change no cell and no cursor position, yet each must bring
    // the waiting scroll. Each lambda has its own type, so wrapping them in std::function gives
    // the list a single one.
    for (const std::function<void(Screen&)>& first :
         {std::function<void(Screen&)>([](Screen& s) { s.locate(1, 1); }),
          std::function<void(Screen&)>([](Screen& s) { s.set_color(7); }),
          std::function<void(Screen&)>([](Screen& s) { fit_item(s, 0); }),
          std::function<void(Screen&)>([](Screen& s) { put_char(s, 7); })}) {
        // The scroll happens once in a screen's life, so each operation needs a new host and
        // screen.
        FakeConsoleHost fresh;
        fresh.cursor_at_start = {25, 1};
        Screen s(fresh, false);
        first(s);
        s.flush();
        EXPECT_EQ(fresh.scrolls, 1);
    }
}

// The block ends the unused screen before a second one takes over the same host. The event list is
// then emptied, so it shows just what put_back does: one forced present, then the display given
// back.
TEST_F(DisplayScreen, PutBackDrawsThenGivesTheDisplayBackOnlyWhenUsed) {
    {
        Screen unused(host, false);
        unused.put_back();
        EXPECT_EQ(host.put_back_calls, 0);
        EXPECT_EQ(host.present_calls, 0);
    }
    Screen s(host, false);
    s.print_text("x", false);
    host.events.clear();
    s.put_back();
    EXPECT_EQ(host.events, (std::vector<std::string>{"present", "put_back"}));
    EXPECT_EQ(host.forced_presents, 1);
    EXPECT_EQ(host.shown.cells[0][0].code, 'x');
}

// The first three calls leave position, cells and colour as they were, so nothing is presented. A
// move by one column changes the cursor and costs exactly one present.
TEST_F(DisplayScreen, PresentsOnlyWhenSomethingChanged) {
    Screen& s = screen_at(3, 15);
    int presents = host.present_calls;
    s.locate(3, 15);
    s.print_text("", false);
    s.set_color(7);
    EXPECT_EQ(host.present_calls, presents);
    s.locate(std::nullopt, 16);
    EXPECT_EQ(host.present_calls, presents + 1);
    EXPECT_EQ(host.shown.cursor_column, 16);
}

// Writing a text in pieces must give exactly the cells of writing it byte by
// byte: random texts of glyphs and control codes from random places.
TEST_F(DisplayScreen, PrintTextEqualsPutCharByteByByte) {
    // A fixed seed gives the same trials in each run, so the trial number in a failure message is
    // enough to find the case again.
    std::mt19937 random(20240229);
    // The first 15 bytes are written as glyphs, NUL among them, which is why the length is given;
    // the nine after them are control codes. Code 12 is left out and added by hand to every
    // fiftieth text.
    const std::string alphabet = std::string("abcdefghij \x08\x01\xff\x00", 15) + "\a\t\n\x0b\r\x1c\x1d\x1e\x1f";
    for (int trial = 0; trial < 2000; ++trial) {
        FakeConsoleHost host_a;
        FakeConsoleHost host_b;
        int row = std::uniform_int_distribution<int>(1, 25)(random);
        int column = std::uniform_int_distribution<int>(1, 80)(random);
        host_a.cursor_at_start = host_b.cursor_at_start = {row, column};
        // Nothing drawn until the end, so that the change marks can be compared too.
        host_a.defer_drawing = host_b.defer_drawing = true;
        Screen a(host_a, false);
        Screen b(host_b, false);
        std::string text;
        // Every fourth trial may reach 200 bytes, enough to cross several rows.
        int length = std::uniform_int_distribution<int>(0, trial % 4 == 0 ? 200 : 20)(random);
        bool controls = trial % 2 == 0;
        for (int i = 0; i < length; ++i) {
            char c = alphabet[std::uniform_int_distribution<std::size_t>(0, controls ? alphabet.size() - 1 : 14)(random)];
            text.push_back(c);
        }
        if (trial % 50 == 0) text.push_back('\f');
        bool line_end = trial % 3 == 0;
        a.print_text(text, line_end);
        // The second screen gets the same item spelled out: the fit rule for the whole length
        // first, then each byte, then the line end as code 13.
        fit_item(b, static_cast<int>(text.size()));
        for (char c : text) put_char(b, static_cast<unsigned char>(c));
        if (line_end) put_char(b, 13);
        // Compared before the flushes, because flush resets the marks.
        ASSERT_EQ(a.grid().dirty, b.grid().dirty) << trial;
        b.flush();
        a.flush();
        ASSERT_EQ(a.grid().cells, b.grid().cells) << trial;
        ASSERT_EQ(a.cursor_row(), b.cursor_row()) << trial;
        ASSERT_EQ(a.cursor_column(), b.cursor_column()) << trial;
        // A clear makes the scrolls before it moot, and one operation drops them.
        if (text.find('\f') == std::string::npos) {
            ASSERT_EQ(host_a.scrolls, host_b.scrolls) << trial;
        }
        ASSERT_EQ(host_a.bells, host_b.bells) << trial;
    }
}

// --- stream mode ---

class StreamScreen : public ::testing::Test {
protected:
    FakeConsoleHost host;
    Screen screen{host, true};
};

TEST_F(StreamScreen, BytesGoOutUnchangedButNulAndLineEnds) {
    // The length is given because the text holds a NUL, which is dropped. CR and LF each become CR
    // LF, and the other control codes go out as plain bytes.
    screen.print_text(std::string("a\0b\nc\rd\te\x07\x1c\xff", 12), true);
    EXPECT_EQ(host.output, std::string("ab\r\nc\r\nd\te\x07\x1c\xff\r\n"));
    EXPECT_EQ(screen.cursor_column(), 1);
}

TEST_F(StreamScreen, StreamColumnCountsBytesWritten) {
    struct Case {
        std::string text;
        int column;
    };
    // The column is one more than the bytes written since the last line end: "ab\ncd" gives 3. A
    // tab counts as one byte, codes 29 and 30 count without moving anything back, and a NUL does
    // not count.
    for (const Case& c : {Case{"", 1}, Case{"abc", 4}, Case{std::string("a\0b", 3), 3}, Case{"\t", 2},
                          Case{"ab\ncd", 3}, Case{"x\r", 1}, Case{"\x1d\x1e", 3}}) {
        FakeConsoleHost fresh;
        Screen s(fresh, true);
        s.print_text(c.text, false);
        EXPECT_EQ(s.cursor_column(), c.column) << c.text;
    }
}

TEST_F(StreamScreen, OneWritePerItem) {
    screen.print_text("a line", true);
    put_char(screen, 'x');
    screen.print_text("", false);
    // The text and its line end share one write, and the empty item makes none.
    EXPECT_EQ(host.events, (std::vector<std::string>{"write", "write"}));
}

// After 75 bytes there is room for 5, so the ten digits go to a new line. That leaves room for 70,
// so the hundred b's also get a new line but are not broken at 80.
TEST_F(StreamScreen, FitRuleUsesTheStreamColumnWithoutGlyphWrap) {
    screen.print_text(std::string(75, 'a'), false);
    screen.print_text("0123456789", false);  // does not fit: a line end first
    screen.print_text(std::string(100, 'b'), true);  // long item stays on one line
    EXPECT_EQ(host.output, std::string(75, 'a') + "\r\n" + "0123456789" + "\r\n" + std::string(100, 'b') + "\r\n");
}

// After 80 bytes the column is 81 and an empty item still fits. The b goes out without a line end
// and makes it 82, where the room is negative, so the next empty item brings a line end.
TEST_F(StreamScreen, PastColumn81EvenAnEmptyItemGetsALineEnd) {
    screen.print_text(std::string(80, 'a'), false);
    screen.print_text("", false);
    EXPECT_EQ(host.output, std::string(80, 'a'));
    put_char(screen, 'b');
    screen.print_text("", false);
    EXPECT_EQ(host.output, std::string(80, 'a') + "b\r\n");
}

// Arguments are held to the same ranges as on a display. Calls that pass leave both the output and
// the stream column alone, so the column is still 4 after "abc".
TEST_F(StreamScreen, LocateColorAndClearCheckButWriteNothing) {
    screen.print_text("abc", false);
    EXPECT_EQ(run_error_of([&] { screen.locate(0, 1); }), illegal_function_call);
    EXPECT_EQ(run_error_of([&] { screen.locate(1, 81); }), illegal_function_call);
    EXPECT_EQ(run_error_of([&] { screen.set_color(32); }), illegal_function_call);
    EXPECT_EQ(run_error_of([&] { screen.set_color(7, 16); }), illegal_function_call);
    screen.locate(25, 1);
    screen.set_color(15);
    screen.clear_screen();
    EXPECT_EQ(host.output, "abc");
    EXPECT_EQ(screen.cursor_column(), 4);
}

TEST_F(StreamScreen, ControlCodesThroughPutCharAreWrittenAsBytes) {
    // Codes that clear or move on a display are passed on here as they are. Of the bytes put
    // below, NUL gives nothing and LF gives CR LF.
    for (unsigned char code : {7, 9, 11, 12, 28, 31}) put_char(screen, code);
    put_char(screen, 0);
    put_char(screen, 10);
    EXPECT_EQ(host.output, "\x07\t\x0b\x0c\x1c\x1f\r\n");
}

// Printing an item in stream mode must give exactly the bytes and the stream
// column of the fit rule and each byte put by itself, in one write: random
// texts, plain ones and ones with NUL, CR, LF and other control codes, from
// random stream columns.
TEST(StreamScreenProperty, PrintTextEqualsPutCharByteByByte) {
    std::mt19937 random(20240301);
    // The first 14 bytes go out unchanged. NUL stands in the second part here, because a stream
    // drops it where a display shows a glyph.
    const std::string alphabet = std::string("abcdefghij \x08\x01\xff", 14) + std::string("\0\n\r\t\a\x1c", 6);
    for (int trial = 0; trial < 2000; ++trial) {
        FakeConsoleHost host_a;
        FakeConsoleHost host_b;
        Screen a(host_a, true);
        Screen b(host_b, true);
        // Up to 90 bytes put the item's start anywhere from column 1 to column 91, past the point
        // where even an empty item needs a line end.
        const std::string lead(std::uniform_int_distribution<std::size_t>(0, 90)(random), 'x');
        a.print_text(lead, false);
        b.print_text(lead, false);
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 120)(random);
        const bool controls = trial % 2 == 0;
        for (int i = 0; i < length; ++i) {
            text.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, controls ? alphabet.size() - 1 : 13)(random)]);
        }
        const bool line_end = trial % 3 == 0;
        const std::size_t writes_before = host_a.events.size();
        a.print_text(text, line_end);
        fit_item(b, static_cast<int>(text.size()));
        for (char c : text) put_char(b, static_cast<unsigned char>(c));
        if (line_end) put_char(b, 13);
        ASSERT_EQ(host_a.output, host_b.output) << trial;
        ASSERT_EQ(a.cursor_column(), b.cursor_column()) << trial;
        // At most one and not exactly one, because an item that gives no bytes makes no write. The
        // screen fed byte by byte is not held to this.
        ASSERT_LE(host_a.events.size() - writes_before, 1u) << trial;
    }
}

// A NUL, CR or LF in any place of an item of any short length is found:
// first, last, or alone.
TEST(StreamScreenProperty, ALineEndOrNulAnywhereInAShortItem) {
    for (char special : std::string("\0\r\n", 3)) {
        for (std::size_t length = 1; length <= 24; ++length) {
            // All positions in all lengths from 1 to 24 make 300 texts for each of the three
            // special bytes.
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, '7');
                text[at] = special;
                FakeConsoleHost host_a;
                FakeConsoleHost host_b;
                Screen a(host_a, true);
                Screen b(host_b, true);
                a.print_text(text, false);
                // Both screens start on column 1, where the fit rule does nothing, so fit_item is
                // not needed.
                for (char c : text) put_char(b, static_cast<unsigned char>(c));
                ASSERT_EQ(host_a.output, host_b.output) << int(special) << " at " << at << " of " << length;
            }
        }
    }
}

// A run of items laid out ten at a time against the same items one by one
// and against print_text of each: the same bytes and stream column. Every
// length, from columns where the first item fits, just fits, does not, and
// past column 81; counts short of a group, one, just over and many; then
// runs whose length changes from one add to the next, and runs long enough
// to go out in several pieces.
TEST(StreamItemRun, GroupsEqualItemsOneByOneAndPrintText) {
    // The arguments of one add call: count items of length bytes, where step is added to the first
    // eight-byte value from each item to the next.
    struct Add {
        std::size_t length;
        std::size_t count;
        std::uint64_t step;
    };
    // The lead is the number of bytes printed beforehand, so it sets the starting column to lead +
    // 1. The adds then follow one another in a single item run.
    struct Run {
        std::size_t lead;
        std::vector<Add> adds;
    };
    std::vector<Run> runs;
    for (std::size_t length = 1; length <= 16; ++length) {
        // A step that counts up a byte the item shows.
        const std::uint64_t step = std::uint64_t{1} << (8 * std::min<std::size_t>(length - 1, 7));
        for (std::size_t lead : {0, 1, 14, 39, 70, 79, 80, 81, 95}) {
            for (std::size_t count : {1, 9, 10, 11, 23, 200}) runs.push_back({lead, {{length, count, step}}});
        }
    }
    runs.push_back({14, {{9, 3, 1}, {7, 10, 1}, {13, 10, 0}, {6, 1, 1}, {14, 25, 0}, {9, 12, 1}, {16, 30, 1}}});
    // Here 20 items of 4 and 16 items of 5 each come to exactly 80 bytes, and one add has a count
    // of 0, which must give nothing.
    runs.push_back({0, {{3, 26, 1}, {4, 20, 1}, {5, 16, 1}, {5, 0, 1}, {5, 17, 1}, {8, 10, 1}, {9, 8, 1}}});
    runs.push_back({79, {{2, 1, 1}, {12, 11, 0}, {2, 39, 1}, {1, 80, 1}, {1, 1, 1}}});
    // The first add alone is 630000 bytes. Its top byte starts at 0x27 and becomes 0 after 217
    // steps, so this run is compared between the two item runs but not with print_text.
    runs.push_back({15, {{9, 70000, std::uint64_t{1} << 56}, {7, 30000, 0}, {14, 20000, 0}}});

    for (const Run& run : runs) {
        std::string what = "after " + std::to_string(run.lead) + " bytes:";
        for (const Add& add : run.adds) what += " " + std::to_string(add.count) + " x " + std::to_string(add.length);
        SCOPED_TRACE(what);
        FakeConsoleHost host_groups;
        FakeConsoleHost host_one_by_one;
        FakeConsoleHost host_items;
        Screen groups(host_groups, true);
        Screen one_by_one(host_one_by_one, true);
        Screen items(host_items, true);
        for (Screen* screen : {&groups, &one_by_one, &items}) screen->print_text(std::string(run.lead, 'x'), false);
        // Items that differ from one add to the next and in every byte. Where
        // a byte counts up to a NUL, CR or LF, which an item run never gets,
        // print_text has other bytes to give and is left out.
        bool printable = true;
        std::uint64_t first = 0x2726252423222120;
        std::uint64_t second = 0x6867666564636261;
        Screen::ItemRun group_run(groups);
        Screen::ItemRun one_by_one_run(one_by_one);
        for (const Add& add : run.adds) {
            group_run.add(first, second, add.step, add.length, add.count);
            one_by_one_run.add_one_by_one(first, second, add.step, add.length, add.count);
            // This stops at the first item holding a NUL, CR or LF, which leaves the third screen
            // with only part of the run; the check after finish then skips it.
            for (std::size_t i = 0; i < add.count && printable; ++i) {
                char text[16];
                store_sixteen(text, first + i * add.step, second);
                // The buffer is filled with sixteen bytes each time and the view shows the first
                // add.length of them, so a length must not exceed 16.
                const std::string_view item(text, add.length);
                printable = item.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
                if (printable) items.print_text(item, false);
            }
            // Both values change between adds, so an item kept over from the add before would show
            // up as wrong bytes.
            first += 0x0101;
            second += 0x0100;
        }
        // Both runs must be finished before the outputs and columns of their screens are compared.
        group_run.finish();
        one_by_one_run.finish();
        ASSERT_EQ(host_groups.output.size(), host_one_by_one.output.size());
        // Sizes are compared first, which gives a short message. ASSERT_TRUE then keeps a mismatch
        // from printing both outputs, which can be hundreds of thousands of bytes long.
        ASSERT_TRUE(host_groups.output == host_one_by_one.output);
        ASSERT_EQ(groups.cursor_column(), one_by_one.cursor_column());
        if (!printable) continue;
        ASSERT_EQ(host_one_by_one.output, host_items.output);
        ASSERT_EQ(one_by_one.cursor_column(), items.cursor_column());
    }
}

// A start on row 25 brings no scroll in stream mode, because nothing is presented. put_back ends
// with a flush of the stream and does not give back a display.
TEST_F(StreamScreen, NeverAsksTheTerminalAndFlushesTheStream) {
    host.cursor_at_start = {25, 1};
    Screen s(host, true);
    s.print_text("x", false);
    s.put_back();
    EXPECT_EQ(host.present_calls, 0);
    EXPECT_EQ(host.put_back_calls, 0);
    EXPECT_EQ(host.events.back(), "flush");
}

}  // namespace
}  // namespace chrsub::console
