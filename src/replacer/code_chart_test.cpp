/*
 * Runs the whole program with the command word "c" on a fake console and checks the chart as it
 * stood at the key wait, then the screen left at the end. SetUp does the run for each test, with
 * the key queued beforehand so that the wait can end. ChartConsole copies the grid at that moment
 * because the chart clears the screen afterwards; the tests only read the copy or the console's
 * final state and counters.
 */
#include "replacer/code_chart.hpp"

#include <gtest/gtest.h>

#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"

namespace chrsub::replacer {
namespace {

// Keeps the grid as it stood when the chart began to wait for its key.
struct ChartConsole : testing::FakeConsoleHost {
    platform::DisplayGrid at_wait;
    void begin_key_wait() override {
        FakeConsoleHost::begin_key_wait();
        at_wait = shown;
    }
};

struct CodeChartTest : ::testing::Test {
    testing::FakeFileHost files;
    ChartConsole console;
    int exit_status = -1;

    void SetUp() override {
        console.input_terminal = true;
        console.output_terminal = true;
        console.cursor_at_start = {25, 1};
        console.keys.push_back({'x', 0});
        exit_status = run_chrsub({files, console}, {"c"});
    }
    // Rows and columns count from 1 as on the screen, the grid's arrays from 0.
    const platform::Cell& cell(int row, int column) const { return console.at_wait.cells[row - 1][column - 1]; }
    std::string text(int row, int column, int length) const {
        std::string s;
        for (int i = 0; i < length; ++i) s += static_cast<char>(cell(row, column + i).code);
        return s;
    }
};

TEST_F(CodeChartTest, CellsStandWhereTheirCodeSays) {
    struct Case {
        int code;
        int row;
        int column;
        std::string field;
        int glyph;  // the code in column 5 of the cell
    };
    // 19 and 20 are the last row of one column and the first of the next, 239 and 240 the same at
    // the far end; 255 stops at row 255 - 240 + 1 = 16.
    const Case cases[] = {
        {0, 1, 1, "  0 ", 0},     {7, 8, 1, "  7 ", ' '},    {8, 9, 1, "  8 ", 8},
        {19, 20, 1, " 19 ", 19},  {20, 1, 7, " 20 ", 20},    {28, 9, 7, " 28 ", ' '},
        {32, 13, 7, " 32 ", ' '}, {186, 7, 55, "186 ", 186}, {239, 20, 67, "239 ", 239},
        {240, 1, 73, "240 ", 240}, {255, 16, 73, "255 ", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text(c.row, c.column, 4), c.field);
        EXPECT_EQ(cell(c.row, c.column + 4).code, c.glyph);
        EXPECT_EQ(cell(c.row, c.column + 5).code, 186);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(cell(c.row, c.column + i).attribute, 0x07);
        // Code 28 moves the cursor instead of drawing, so its cell keeps the cleared colour.
        EXPECT_EQ(cell(c.row, c.column + 4).attribute, c.code == 28 ? 0x07 : 0x0F);
        EXPECT_EQ(cell(c.row, c.column + 5).attribute, 0x07);
    }
}

TEST_F(CodeChartTest, BlankCodesNeverReachTheScreen) {
    // The chart's arithmetic in integers: 31 gives row 31 % 20 + 1 = 12 and column 31 / 20 * 6 + 1
    // = 7, with its glyph in column 11.
    for (int code : {9, 10, 11, 12, 13, 29, 30, 31}) {
        int row = code % 20 + 1;
        int column = code / 20 * 6 + 1;
        EXPECT_EQ(cell(row, column + 4).code, ' ') << code;
    }
    // Code 7 has a cell too, so a bell would mean it was printed instead of its blank.
    EXPECT_EQ(console.bells, 0);
}

TEST_F(CodeChartTest, LegendAndPrompt) {
    EXPECT_EQ(text(22, 1, 76),
              "  0 = NULL   7 = BELL   9 = HTAB   10 = LINEFEED   11 = VTAB   12 = FORMFEED");
    EXPECT_EQ(text(23, 1, 73), " 13 = CARRAGE RETURN   28 = FS   29 = GS   30 = RS   31 = US   32 = SPACE");
    EXPECT_EQ(text(25, 27, 23), "Hit any key to continue");
    // The prompt's 23 characters fill columns 27 to 49, which leaves the cursor in column 50.
    for (int column = 27; column <= 49; ++column) EXPECT_EQ(cell(25, column).attribute, 0x0F);
    EXPECT_EQ(text(21, 1, 80), std::string(80, ' '));
    EXPECT_EQ(text(24, 1, 80), std::string(80, ' '));
    // The last column ends with code 255 on row 16, so the next row is empty there.
    EXPECT_EQ(text(17, 73, 8), std::string(8, ' '));
    EXPECT_EQ(console.at_wait.cursor_row, 25);
    EXPECT_EQ(console.at_wait.cursor_column, 50);
}

TEST_F(CodeChartTest, KeyLeadsToTheUsageFromTheTop) {
    EXPECT_EQ(exit_status, 0);
    // One wait in the whole run: the usage screen comes without another.
    EXPECT_EQ(console.key_waits_begun, 1);
    EXPECT_EQ(console.key_waits_ended, 1);
    std::string row2;
    for (int column = 1; column <= 39; ++column) row2 += static_cast<char>(console.shown.cells[1][column - 1].code);
    EXPECT_EQ(row2, "CHRSUB replaces ASCII codes in a file. ");
    EXPECT_EQ(console.shown.cells[21][0].code, ' ');  // the chart's legend was cleared
}

}  // namespace
}  // namespace chrsub::replacer
