/*
 * Pins down the mapping between terminal rows and model rows with worked sizes, mostly as tables
 * of cases. The first tests cover the single functions for offset, cursor, size and blankness. The
 * layout tests then build a grid from a list of text rows and compare the rows shown with the full
 * 1 to 25 minus those expected to be missing. Three small helpers between the two groups do that
 * building and comparing.
 */
#include "terminal/terminal_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace chrsub::terminal {
namespace {

TEST(TerminalGeometryTest, RowOffsetOnTallTerminals) {
    struct Case {
        int rows, start_row, offset;
    };
    // At 50 rows the offset stops at 25, however low the cursor; 26 rows leave room for an offset
    // of 1 at most. Sizes of 25 rows or fewer give 0 wherever the cursor is.
    const Case cases[] = {{50, 40, 25}, {50, 50, 25}, {50, 3, 2}, {50, 1, 0}, {26, 26, 1},
                          {25, 25, 0}, {24, 24, 0},  {10, 5, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(row_offset_for(TerminalSize{c.rows, 80}, c.start_row), c.offset) << c.rows << " " << c.start_row;
    }
}

TEST(TerminalGeometryTest, StartCursorInTheModelsRowsAndColumns) {
    // Row 40 less the offset 25 is model row 15; column 100 lies past the model and is held at 80.
    platform::CursorPosition tall = model_cursor_at_start(TerminalSize{50, 120}, 25, 40, 100);
    EXPECT_EQ(tall.row, 15);
    EXPECT_EQ(tall.column, 80);
    platform::CursorPosition short_one = model_cursor_at_start(TerminalSize{24, 80}, 0, 24, 7);
    EXPECT_EQ(short_one.row, 24);
    EXPECT_EQ(short_one.column, 7);
}

TEST(TerminalGeometryTest, UnknownSizeIsTheModelsOwn) {
    EXPECT_EQ(known_size(0, 0), (TerminalSize{25, 80}));
    // Each dimension falls back on its own, so a known height survives an unknown width.
    EXPECT_EQ(known_size(24, 0), (TerminalSize{24, 80}));
    EXPECT_EQ(known_size(60, 200), (TerminalSize{60, 200}));
}

TEST(TerminalGeometryTest, OnlyANamedTerminalOfTheModelsSizeShowsIt) {
    struct Case {
        const char* type;
        TerminalSize size;
        bool shows;
    };
    // 24 rows and 80 columns are the smallest accepted, and 23 or 79 just miss. There is no upper
    // limit.
    const Case cases[] = {
        {"xterm", {25, 80}, true},  {"xterm", {24, 80}, true},   {"vt100", {60, 200}, true},
        {"xterm", {23, 80}, false}, {"xterm", {25, 79}, false},  {"xterm", {20, 60}, false},
        {"dumb", {25, 80}, false},  {"", {25, 80}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(can_show_model(c.type, c.size), c.shows)
            << "'" << c.type << "' " << c.size.rows << " x " << c.size.columns;
    }
}

TEST(TerminalGeometryTest, BlankCellsShowNothing) {
    EXPECT_TRUE(is_blank_cell(platform::Cell{32, 0x07}));
    EXPECT_TRUE(is_blank_cell(platform::Cell{0, 0x0F}));
    EXPECT_TRUE(is_blank_cell(platform::Cell{255, 0x87}));
    EXPECT_FALSE(is_blank_cell(platform::Cell{32, 0x17}));  // a blue background shows
    EXPECT_FALSE(is_blank_cell(platform::Cell{'x', 0x07}));
    EXPECT_FALSE(is_blank_cell(platform::Cell{'x', 0x00}));  // black on black is still a glyph
}

// Cuts the array at layout.rows, because the entries after it on a short terminal are filler and
// would spoil the comparison.
std::vector<int> shown_rows(const RowLayout& layout) {
    return {layout.model_row.begin(), layout.model_row.begin() + layout.rows};
}

std::vector<int> all_but(std::vector<int> left_out) {
    std::vector<int> rows;
    for (int row = 1; row <= 25; ++row) {
        if (std::find(left_out.begin(), left_out.end(), row) == left_out.end()) rows.push_back(row);
    }
    return rows;
}

// One glyph in the first column is enough, as a row counts as blank only when its whole width is.
// Rows not listed rely on a default grid being blank.
platform::DisplayGrid grid_with_text_on(const std::vector<int>& rows, int cursor_row) {
    platform::DisplayGrid grid;
    for (int row : rows) grid.cells[row - 1][0].code = 'x';
    grid.cursor_row = cursor_row;
    return grid;
}

TEST(TerminalGeometryTest, ShortTerminalLeavesOutBlankRowsWithoutTheCursor) {
    struct Case {
        const char* name;
        int terminal_rows;
        std::vector<int> text_rows;
        int cursor_row;
        std::vector<int> left_out;
    };
    const std::vector<int> chart = all_but({21, 24});
    // In "chart, two rows short" the cursor holds blank row 25, so 24 and 21 go. In "one blank
    // row, three short" row 12 goes first as the only blank one, then 1 and 2 from the top. A full
    // screen loses row 1, or row 2 when the cursor is on row 1.
    const Case cases[] = {
        {"row 25 blank", 24, {1, 2, 3}, 4, {25}},
        {"cursor on blank row 25", 24, {1, 2, 3}, 25, {24}},
        {"chart", 24, chart, 25, {24}},
        {"chart, two rows short", 23, chart, 25, {21, 24}},
        {"full", 24, all_but({}), 10, {1}},
        {"full, cursor on row 1", 24, all_but({}), 1, {2}},
        {"one blank row, three short", 22, all_but({12}), 25, {1, 2, 12}},
    };
    for (const Case& c : cases) {
        platform::DisplayGrid grid = grid_with_text_on(c.text_rows, c.cursor_row);
        RowLayout layout = layout_rows(grid, TerminalSize{c.terminal_rows, 80}, 0);
        EXPECT_EQ(layout.first_row, 1) << c.name;
        EXPECT_EQ(shown_rows(layout), all_but(c.left_out)) << c.name;
    }
}

TEST(TerminalGeometryTest, TallAndExactTerminalsShowEveryRow) {
    // The grid is entirely blank on purpose: blankness must not cost a row when the terminal has
    // room for 25.
    platform::DisplayGrid grid = grid_with_text_on({}, 25);
    RowLayout exact = layout_rows(grid, TerminalSize{25, 80}, 0);
    EXPECT_EQ(exact.first_row, 1);
    EXPECT_EQ(shown_rows(exact), all_but({}));
    RowLayout tall = layout_rows(grid, TerminalSize{60, 80}, 30);
    // The offset counts the rows above the model, so the first one used is 30 + 1.
    EXPECT_EQ(tall.first_row, 31);
    EXPECT_EQ(shown_rows(tall), all_but({}));
}

TEST(TerminalGeometryTest, BlankLayoutAtStartKeepsTerminalRowsAsModelRows) {
    // On a short terminal the start cursor's row is the same on both, so the
    // rows below it are the ones left out.
    RowLayout layout = blank_layout(TerminalSize{20, 80}, 0, 20);
    // Five rows must go, and the upward pass takes 25 to 21 before it reaches the cursor on 20.
    EXPECT_EQ(shown_rows(layout), all_but({21, 22, 23, 24, 25}));
}

}  // namespace
}  // namespace chrsub::terminal
