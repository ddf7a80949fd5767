/*
 * Compares the exact bytes that TerminalRenderer appends for small changes to a grid on an 80 by
 * 25 terminal. The fixture holds one grid and one renderer, and the tests alternate between
 * changing the grid and rendering it. The renderer remembers the cursor, colours and rows from
 * batch to batch, so a first render often serves only to reach a known state before the batch
 * under test. Where the whole output would be too long to spell out, tests search it or take its
 * escape sequences apart.
 */
#include "terminal/terminal_renderer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace chrsub::terminal {
namespace {

// An 80 x 25 terminal with the cursor at row 1, column 1 (a cleared screen).
struct Fixture {
    // TerminalSize takes the rows first, then the columns.
    explicit Fixture(bool colour = true) : renderer{TerminalSize{25, 80}, platform::CursorPosition{1, 1}, true, colour} {}

    platform::DisplayGrid grid;
    TerminalRenderer renderer;

    // Starts from an empty string, so the result is the bytes of this batch alone.
    std::string render() {
        std::string out;
        renderer.render(grid, out);
        return out;
    }
    // Rows and columns count from 1 here and from 0 in the grid's arrays. Nothing wraps, so the
    // text must fit in its row.
    void put(int row, int column, std::string_view text, std::uint8_t attribute = 0x07) {
        for (char byte : text) {
            grid.cells[row - 1][column - 1] = platform::Cell{static_cast<std::uint8_t>(byte), attribute};
            grid.dirty[row - 1][column - 1] = true;
            ++column;
        }
        grid.changed = true;
    }
    // No cell becomes dirty, so a batch after this alone holds just the move, without hiding and
    // showing the cursor.
    void cursor(int row, int column) {
        grid.cursor_row = row;
        grid.cursor_column = column;
        grid.changed = true;
    }
};

TEST(TerminalRendererTest, FirstBatchSetsColoursFromUnknownAndEndsPlain) {
    Fixture f;
    f.put(1, 1, "Hi");
    f.cursor(1, 3);
    // The move home is sent although the cursor stands there, because the renderer starts with its
    // cursor unknown. The 0 comes from the unknown pen, and 0x07 gives 37;40. After two glyphs the
    // cursor is already at column 3, so no move follows.
    EXPECT_EQ(f.render(), "\x1b[?25l\x1b[H\x1b[0;37;40mHi\x1b[0m\x1b[?25h");
}

TEST(TerminalRendererTest, NothingChangedSendsNothing) {
    Fixture f;
    f.put(1, 1, "Hi");
    f.cursor(1, 3);
    f.render();
    EXPECT_EQ(f.render(), "");
    // The flag alone makes no difference to send: no cell is dirty, and both cursor and pen are
    // already in place.
    f.grid.changed = true;
    EXPECT_EQ(f.render(), "");
}

// Marks left behind would make the next batch scroll and ring again.
TEST(TerminalRendererTest, RenderClearsTheGridsMarks) {
    Fixture f;
    f.put(3, 5, "abc");
    f.grid.pending_scrolls = 2;
    f.grid.pending_bells = 3;
    f.render();
    EXPECT_FALSE(f.grid.changed);
    EXPECT_EQ(f.grid.pending_scrolls, 0);
    EXPECT_EQ(f.grid.pending_bells, 0);
    for (const auto& row : f.grid.dirty) {
        for (bool dirty : row) EXPECT_FALSE(dirty);
    }
}

// The running count: ten cells of one row, then the cursor after them.
TEST(TerminalRendererTest, CountUpdateSendsOnlyTheChangedCells) {
    Fixture f;
    f.put(5, 1, "   Processing:");
    f.cursor(5, 16);
    f.render();
    f.put(5, 15, " 12345    ");
    f.cursor(5, 21);
    // The cursor stands at 16 and the text starts at 15, hence the backspace. Ten cells take it to
    // 25, and four columns back is 21. The colours need no leading 0, as the pen is known to be
    // plain.
    EXPECT_EQ(f.render(), "\x1b[?25l\b\x1b[37;40m 12345    \x1b[4D\x1b[0m\x1b[?25h");
}

TEST(TerminalRendererTest, CursorMovesTakeTheShortestForm) {
    struct Case {
        int from_row, from_column, to_row, to_column;
        std::string bytes;
    };
    // To column 30, ESC [ 20 C and ESC [ 30 G are both five bytes, and the one tried first stays.
    // Row 12, column 1 shares neither row nor column with the start, so it gets the absolute form
    // with its column left out.
    const Case cases[] = {
        {5, 10, 5, 1, "\r"},          {5, 10, 5, 9, "\b"},
        {5, 10, 5, 4, "\x1b[6D"},     {5, 10, 5, 11, "\x1b[C"},
        {5, 10, 5, 30, "\x1b[20C"},   {5, 10, 4, 10, "\x1b[A"},
        {5, 10, 9, 10, "\x1b[4B"},    {5, 10, 6, 1, "\r\n"},
        {5, 10, 20, 33, "\x1b[20;33H"}, {5, 10, 1, 1, "\x1b[H"},
        {5, 10, 12, 1, "\x1b[12H"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.cursor(c.from_row, c.from_column);
        // Places the cursor and resets the pen, so that the second batch is the move and nothing
        // else.
        f.render();
        f.cursor(c.to_row, c.to_column);
        EXPECT_EQ(f.render(), c.bytes) << c.to_row << "," << c.to_column;
    }
}

// Each step changes one part of the attribute, so each sequence after the first has one parameter:
// 0x0F to 0x1F touches only the background, 44.
TEST(TerminalRendererTest, ColourChangesSendOnlyWhatDiffers) {
    Fixture f;
    f.put(1, 1, "a", 0x07);
    f.put(1, 2, "b", 0x0F);  // bright white
    f.put(1, 3, "c", 0x1F);  // on blue
    f.put(1, 4, "d", 0x9F);  // blinking
    f.put(1, 5, "e", 0x1F);  // blink off again
    f.cursor(1, 6);
    EXPECT_EQ(f.render(),
              "\x1b[?25l\x1b[H\x1b[0;37;40ma\x1b[97mb\x1b[44mc\x1b[5md\x1b[25me\x1b[0m\x1b[?25h");
}

// NO_COLOR: the same batches with every colour left out; blinking is no colour.
TEST(TerminalRendererTest, WithoutColourTheSameCellsInTheTerminalsOwnColours) {
    {
        SCOPED_TRACE("the first batch starts from the terminal's plain pen");
        Fixture f(false);
        f.put(1, 1, "Hi", 0x1F);
        f.cursor(1, 3);
        EXPECT_EQ(f.render(), "\x1b[?25l\x1b[H\x1b[0mHi\x1b[?25h");
    }
    {
        SCOPED_TRACE("colour changes send nothing, blinking does");
        Fixture f(false);
        f.put(1, 1, "a", 0x07);
        f.put(1, 2, "b", 0x0F);
        f.put(1, 3, "c", 0x1F);
        f.put(1, 4, "d", 0x9F);
        // 0x8C differs from 0x9F in both colours, but without colour both are the same blinking
        // pen, so d and e share one ESC [ 5 m.
        f.put(1, 5, "e", 0x8C);
        f.put(1, 6, "f", 0x1F);
        f.cursor(1, 7);
        EXPECT_EQ(f.render(), "\x1b[?25l\x1b[H\x1b[0mabc\x1b[5mde\x1b[0mf\x1b[?25h");
    }
    {
        SCOPED_TRACE("a count in bright white sends only its cells");
        Fixture f(false);
        f.put(5, 1, "   Processing:");
        f.cursor(5, 16);
        f.render();
        f.put(5, 15, " 12345    ", 0x0F);
        f.cursor(5, 21);
        // The pen was plain before and stays plain, so no reset is sent, and the moves are those
        // of the test in colour.
        EXPECT_EQ(f.render(), "\x1b[?25l\b 12345    \x1b[4D\x1b[?25h");
    }
    {
        SCOPED_TRACE("a blinking cell last: the batch still ends plain");
        Fixture f(false);
        f.put(2, 1, "x", 0x87);
        f.cursor(3, 1);
        // The x leaves the cursor at row 2, column 2, so the next row's first column costs two
        // bytes. The reset comes after that move, at the end of the batch.
        EXPECT_EQ(f.render(), "\x1b[?25l\x1b[2H\x1b[0;5mx\r\n\x1b[0m\x1b[?25h");
    }
}

// Every attribute byte, each in a batch after every other one: the only SGR
// parameters ever sent are the reset and blinking on and off.
TEST(TerminalRendererTest, WithoutColourNoAttributeSendsAColour) {
    Fixture f(false);
    std::string out;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            // The attributes run on from row to row, so rows start at different values: row 1 of
            // the loop starts at 80, row 4 at 320 - 256 = 64.
            const int attribute = (row * 80 + column) % 256;
            f.put(row + 1, column + 1, "x", static_cast<std::uint8_t>(attribute));
        }
        f.cursor(row + 1, 1);
        out += f.render();
    }
    int blink_on = 0;
    // Each sequence is read from its ESC [ to the first final byte. The list must hold every final
    // byte the renderer sends, or the search would run on into later output; the glyph x is not in
    // it.
    for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
        const std::size_t end = out.find_first_of("HmrhlABCDGd", at + 2);
        ASSERT_NE(end, std::string::npos);
        if (out[end] != 'm') continue;
        const std::string parameters = out.substr(at + 2, end - at - 2);
        EXPECT_TRUE(parameters == "0" || parameters == "5" || parameters == "0;5" || parameters == "25")
            << "ESC [" << parameters << "m";
        // Each batch ends plain, so a row that begins among the blinking attributes turns blinking
        // on once more; the count below is therefore a lower bound.
        if (parameters == "5" || parameters == "0;5") ++blink_on;
    }
    // 2000 cells go from attribute 127 to 128 seven or eight times.
    EXPECT_GE(blink_on, 7) << "blinking is no colour and still goes on";
}

TEST(TerminalRendererTest, ScrollUsesTheTextAreaRegionAndRedrawsTheNewRow) {
    Fixture f;
    f.cursor(24, 1);
    f.render();
    f.grid.pending_scrolls = 1;
    // Only one cell is marked dirty. That the other 79 blanks are sent as well shows that the
    // scrolled-in row is drawn whole.
    f.put(24, 1, "x");
    f.grid.changed = true;
    std::string out = f.render();
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // output begins.
    EXPECT_EQ(out.rfind("\x1b[?25l\x1b[1;24r\x1b[24H\n\x1b[r", 0), 0u) << testing::PrintToString(out);
    // The new row 24 is drawn whole: its 80 cells.
    EXPECT_NE(out.find("x" + std::string(79, ' ')), std::string::npos);
}

TEST(TerminalRendererTest, ManyScrollsScrollTheRegionAtMostItsHeight) {
    Fixture f;
    f.render();
    // 24 line feeds already empty the 24 rows of the text area, so the other 976 would change
    // nothing.
    f.grid.pending_scrolls = 1000;
    f.grid.changed = true;
    std::string out = f.render();
    EXPECT_NE(out.find("\x1b[24H" + std::string(24, '\n') + "\x1b[r"), std::string::npos);
}

TEST(TerminalRendererTest, BellsAfterCellsBeforeTheCursorAndCapped) {
    Fixture f;
    f.put(1, 1, "a");
    f.grid.pending_bells = 2;
    f.cursor(3, 1);
    EXPECT_EQ(f.render(), "\x1b[?25l\x1b[H\x1b[0;37;40ma\a\a\x1b[3H\x1b[0m\x1b[?25h");
    f.grid.pending_bells = 1000;
    f.grid.changed = true;
    // With no cell drawn and the cursor in place, the sixteen bells are the whole output.
    EXPECT_EQ(f.render(), std::string(16, '\a'));
}

TEST(TerminalRendererTest, NoControlByteReachesTheTerminalFromACell) {
    for (bool utf8 : {true, false}) {
        platform::DisplayGrid grid;
        // 80 codes to a row: the 256 fill three rows and 16 cells of the fourth.
        for (int code = 0; code < 256; ++code) {
            grid.cells[code / 80][code % 80] = platform::Cell{static_cast<std::uint8_t>(code), 0x07};
            grid.dirty[code / 80][code % 80] = true;
        }
        grid.changed = true;
        TerminalRenderer renderer{TerminalSize{25, 80}, platform::CursorPosition{1, 1}, utf8};
        std::string out;
        renderer.render(grid, out);
        // Strip the renderer's own sequences; what is left are the glyphs.
        std::string glyphs;
        for (std::size_t at = 0; at < out.size(); ++at) {
            if (out[at] == '\x1b') {
                // Lands on the final byte, which the loop's own step then passes. A full row ends
                // in the last column and makes the cursor unknown, so the next row starts with an
                // absolute move and no carriage return or line feed is taken for a glyph.
                at = out.find_first_of("HmrhlABCDGd", at + 2);
                continue;
            }
            glyphs += out[at];
        }
        for (char byte : glyphs) {
            auto code = static_cast<unsigned char>(byte);
            // Bytes from 0x80 up are allowed only in UTF-8, where they are parts of longer glyphs.
            EXPECT_TRUE(code >= 0x20 && code != 0x7F && (utf8 || code < 0x7F))
                << "utf8 " << utf8 << " byte " << static_cast<int>(code);
        }
    }
}

TEST(TerminalRendererTest, ForeignOutputMakesTheNextMoveAbsolute) {
    Fixture f;
    f.cursor(5, 10);
    f.render();
    f.renderer.forget_cursor();
    // Unchanged, the grid does not pull the cursor back above a report.
    EXPECT_EQ(f.render(), "");
    f.put(5, 11, "z");
    f.cursor(5, 12);
    // From column 10 to 11 a known cursor would need just ESC [ C; the full position shows that it
    // was forgotten. The pen was not, so the colours come without a leading 0.
    EXPECT_EQ(f.render(), "\x1b[?25l\x1b[5;11H\x1b[37;40mz\x1b[0m\x1b[?25h");
}

}  // namespace
}  // namespace chrsub::terminal
