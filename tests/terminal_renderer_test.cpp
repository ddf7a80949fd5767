// The renderer's bytes fed to a real terminal emulator (libvterm), and the
// emulator's cells read back: what a person would see on the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "console/number_print.hpp"
#include "console/number_text.hpp"
#include "console/screen.hpp"
#include "terminal/cp437.hpp"
#include "terminal/terminal_renderer.hpp"
#include "support/fake_console_host.hpp"
#include "support/print_number.hpp"
#include "support/pty_session.hpp"
#include "support/real_files.hpp"

namespace chrsub {
namespace {

using platform::Cell;
using platform::CursorPosition;
using platform::DisplayGrid;
using terminal::TerminalRenderer;
using terminal::TerminalSize;
using testing::CellColours;
using testing::VirtualTerminal;

// PC colour number to the terminal's palette index (ANSI order).
int palette_index(int pc_colour) {
    constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return pc_colour < 8 ? ansi_of_pc[pc_colour] : 8 + ansi_of_pc[pc_colour - 8];
}

CellColours colours_of(std::uint8_t attribute) {
    CellColours colours;
    colours.foreground = palette_index(attribute & 0x0F);
    colours.background = palette_index((attribute >> 4) & 0x07);
    colours.blink = (attribute & 0x80) != 0;
    return colours;
}

// A console host whose display is an emulated terminal: every present draws.
class EmulatedDisplayHost : public testing::FakeConsoleHost {
public:
    EmulatedDisplayHost(int rows, int columns, CursorPosition terminal_cursor, std::string preamble = {})
        : terminal(rows, columns), renderer(TerminalSize{rows, columns}, terminal_cursor, true) {
        output_terminal = true;
        cursor_at_start = renderer.start_cursor();
        terminal.feed(preamble);
        // Where the shell left the cursor.
        terminal.feed("\x1b[" + std::to_string(terminal_cursor.row) + ";" +
                      std::to_string(terminal_cursor.column) + "H");
    }

    void present(DisplayGrid& grid, bool now) override {
        ++present_calls;
        // Draw some presents only, so that scrolls and changes pile up as
        // they do between the real host's batches.
        if (!now && present_calls % every != 0) return;
        std::string out;
        renderer.render(grid, out);
        bytes += out;
        terminal.feed(out);
    }

    VirtualTerminal terminal;
    TerminalRenderer renderer;
    std::string bytes;
    int every = 1;
};

// Every model row shown on the terminal at `first_row` on: glyphs and colours.
// Unless `strict`, the blank cells the model starts with may show in the
// terminal's default colours (they were never drawn).
::testing::AssertionResult shows_model(const VirtualTerminal& terminal, const DisplayGrid& grid,
                                       int first_row = 1, bool strict = true) {
    constexpr int rows = 25;
    constexpr int columns = 80;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            Cell cell = grid.cells[row - 1][column - 1];
            int terminal_row = first_row + row - 1;
            char32_t shown = terminal.code_point(terminal_row, column);
            if (shown != terminal::cp437::code_points[cell.code]) {
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << column << ": code " << int(cell.code) << " shows U+"
                       << std::hex << int(shown) << "\n" << terminal.screen_text();
            }
            bool untouched = !strict && cell == Cell{} && terminal.colours(terminal_row, column) == CellColours{};
            if (!untouched && terminal.colours(terminal_row, column) != colours_of(cell.attribute)) {
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << column << ": attribute " << std::hex
                       << int(cell.attribute) << " has other colours\n" << terminal.screen_text();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TerminalRendererEmulatedTest, EveryGlyphLandsInItsCell) {
    CHRSUB_REQUIRE_VTERM();
    VirtualTerminal terminal(25, 80);
    TerminalRenderer renderer(TerminalSize{25, 80}, CursorPosition{1, 1}, true);
    DisplayGrid grid;
    for (int code = 0; code < 256; ++code) {
        int row = code / 64 + 2;
        int column = code % 64 + 9;
        grid.cells[row - 1][column - 1] = Cell{static_cast<std::uint8_t>(code), 0x07};
        grid.dirty[row - 1][column - 1] = true;
    }
    grid.changed = true;
    std::string out;
    renderer.render(grid, out);
    terminal.feed(out);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(terminal.code_point(code / 64 + 2, code % 64 + 9), terminal::cp437::code_points[code])
            << "code " << code;
    }
    // Each glyph took one cell: nothing spilled past the last column written.
    EXPECT_EQ(terminal.code_point(2, 73), U' ');
    EXPECT_EQ(terminal.code_point(2, 8), U' ');
}

TEST(TerminalRendererEmulatedTest, AsciiStandInsLandInTheirCells) {
    CHRSUB_REQUIRE_VTERM();
    VirtualTerminal terminal(25, 80);
    TerminalRenderer renderer(TerminalSize{25, 80}, CursorPosition{1, 1}, false);
    DisplayGrid grid;
    for (int code = 0; code < 256; ++code) {
        grid.cells[code / 80][code % 80] = Cell{static_cast<std::uint8_t>(code), 0x07};
        grid.dirty[code / 80][code % 80] = true;
    }
    grid.changed = true;
    std::string out;
    renderer.render(grid, out);
    terminal.feed(out);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(terminal.code_point(code / 80 + 1, code % 80 + 1),
                  static_cast<char32_t>(terminal::cp437::ascii_stand_ins[code]))
            << "code " << code;
    }
}

TEST(TerminalRendererEmulatedTest, EveryAttributeGivesItsColours) {
    CHRSUB_REQUIRE_VTERM();
    VirtualTerminal terminal(25, 80);
    TerminalRenderer renderer(TerminalSize{25, 80}, CursorPosition{1, 1}, true);
    DisplayGrid grid;
    for (int attribute = 0; attribute < 256; ++attribute) {
        int row = attribute / 16 + 1;
        int column = attribute % 16 + 1;
        grid.cells[row - 1][column - 1] = Cell{'A', static_cast<std::uint8_t>(attribute)};
        grid.dirty[row - 1][column - 1] = true;
    }
    grid.changed = true;
    std::string out;
    renderer.render(grid, out);
    terminal.feed(out);
    for (int attribute = 0; attribute < 256; ++attribute) {
        EXPECT_EQ(terminal.colours(attribute / 16 + 1, attribute % 16 + 1), colours_of(attribute))
            << "attribute " << attribute;
    }
    // Spot checks of the PC order against the terminal's: brown is yellow,
    // blue is blue, light cyan is bright cyan.
    EXPECT_EQ(colours_of(0x06).foreground, 3);
    EXPECT_EQ(colours_of(0x01).foreground, 4);
    EXPECT_EQ(colours_of(0x0B).foreground, 14);
    // The batch ended plain: text written after it has the default colours.
    terminal.feed("z");
    EXPECT_EQ(terminal.colours(terminal.cursor().row, terminal.cursor().column - 1), CellColours{});
}

std::string shell_lines(int count) {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        text += "shell line " + std::to_string(line);
        if (line < count) text += "\r\n";
    }
    return text;
}

TEST(TerminalRendererEmulatedTest, ScrollingMovesTheShellsTextUpAndKeepsRow25) {
    CHRSUB_REQUIRE_VTERM();
    // A full terminal; the shell's cursor on row 25 after its last line.
    EmulatedDisplayHost host(25, 80, CursorPosition{25, 1}, shell_lines(24) + "\r\n");
    ASSERT_EQ(host.cursor_at_start.row, 25);
    console::Screen screen(host, false);
    screen.locate(25, 30);
    screen.print_text("BOTTOM", false);
    screen.locate(24, 1);
    screen.print_text("first", true);
    screen.print_text("second", true);
    screen.flush();
    // Three scrolls (the one for starting on row 25 and two line ends).
    EXPECT_EQ(host.terminal.row_text(1), "shell line 4");
    EXPECT_EQ(host.terminal.row_text(20), "shell line 23");
    EXPECT_EQ(host.terminal.row_text(22), "first");
    EXPECT_EQ(host.terminal.row_text(23), "second");
    EXPECT_EQ(host.terminal.row_text(24), "");
    EXPECT_EQ(host.terminal.row_text(25), std::string(29, ' ') + "BOTTOM");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{24, 1}));
}

// The two Screens hold the same cells and cursor, in the grid and their own.
::testing::AssertionResult same_model(const console::Screen& screen, const console::Screen& reference) {
    const DisplayGrid& grid = screen.grid();
    const DisplayGrid& expected = reference.grid();
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            Cell cell = grid.cells[row - 1][column - 1];
            Cell expected_cell = expected.cells[row - 1][column - 1];
            if (cell != expected_cell) {
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << column << ": code " << int(cell.code) << " attribute "
                       << int(cell.attribute) << ", not " << int(expected_cell.code) << " attribute "
                       << int(expected_cell.attribute);
            }
        }
    }
    if (grid.cursor_row != expected.cursor_row || grid.cursor_column != expected.cursor_column) {
        return ::testing::AssertionFailure() << "the grid's cursor at " << grid.cursor_row << "," << grid.cursor_column
                                             << ", not " << expected.cursor_row << "," << expected.cursor_column;
    }
    if (screen.cursor_row() != reference.cursor_row() || screen.cursor_column() != reference.cursor_column()) {
        return ::testing::AssertionFailure() << "the cursor at " << screen.cursor_row() << "," << screen.cursor_column()
                                             << ", not " << reference.cursor_row() << "," << reference.cursor_column();
    }
    return ::testing::AssertionSuccess();
}

// Random operations, the plain text and the running count among them, each
// on the terminal and on a second Screen through the general paths only: the
// model must be what the general paths make of it, and the terminal must
// show the model.
TEST(TerminalRendererEmulatedTest, RandomScreenOperationsAlwaysShowTheModel) {
    CHRSUB_REQUIRE_VTERM();
    for (int every : {1, 5, 50}) {
        SCOPED_TRACE("every " + std::to_string(every));
        EmulatedDisplayHost host(25, 80, CursorPosition{10, 1});
        host.every = every;
        console::Screen screen(host, false);
        testing::FakeConsoleHost reference_host;
        reference_host.output_terminal = true;
        reference_host.cursor_at_start = host.cursor_at_start;
        console::Screen reference(reference_host, false);
        auto on_both = [&](const auto& operation) {
            operation(screen);
            operation(reference);
        };
        on_both([](console::Screen& s) { s.clear_screen(); });
        console::CountPrinter counter;
        float count = 0;
        std::mt19937 random(1234 + every);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // Mostly one up from the last, as the running count goes; sometimes a
        // jump to where the digits carry, grow, or the count is no whole number.
        auto next_count = [&] {
            switch (pick(0, 12)) {
            case 0: return static_cast<float>(pick(0, 120));
            case 1: return static_cast<float>(9990 + pick(0, 9));
            case 2: return static_cast<float>(9999990 + pick(0, 9));
            case 3: return static_cast<float>(-pick(1, 30));
            case 4: return static_cast<float>(pick(0, 50)) + 0.5f;
            default: return count + 1.0f;
            }
        };
        for (int step = 0; step < 1500; ++step) {
            switch (pick(0, 11)) {
            case 0: {
                int row = pick(1, 25);
                int column = pick(1, 80);
                on_both([&](console::Screen& s) { s.locate(row, column); });
                break;
            }
            case 1: {
                int foreground = pick(0, 31);
                int background = pick(0, 15);
                on_both([&](console::Screen& s) { s.set_color(foreground, background); });
                break;
            }
            case 2:
                if (pick(0, 20) == 0) on_both([](console::Screen& s) { s.clear_screen(); });
                break;
            case 3: {
                auto code = static_cast<unsigned char>(pick(0, 255));
                on_both([&](console::Screen& s) { s.put_text(std::string(1, static_cast<char>(code))); });
                break;
            }
            case 4: {
                std::string text(static_cast<std::size_t>(pick(0, 40)), ' ');
                for (char& byte : text) byte = static_cast<char>(pick(32, 255));
                bool line_end = pick(0, 3) == 0;
                screen.print_text(text, line_end);
                reference.print_text(text, line_end);
                break;
            }
            case 5:
            case 6: {
                // As the line loop does: to its column on the row, then the count.
                if (pick(0, 1) == 0) {
                    int column = pick(0, 1) == 0 ? pick(1, 80) : pick(68, 80);
                    on_both([&](console::Screen& s) { s.locate(std::nullopt, column); });
                }
                count = next_count();
                bool line_end = pick(0, 15) == 0;
                counter.print(screen, count, line_end);
                reference.print_text(console::number_text(count) + " ", line_end);
                break;
            }
            default: {
                std::string text(static_cast<std::size_t>(pick(0, 100)), ' ');
                for (char& byte : text) {
                    // Mostly glyphs, some control codes (line ends, tabs, moves).
                    byte = static_cast<char>(pick(0, 9) == 0 ? pick(0, 31) : pick(32, 255));
                }
                bool line_end = pick(0, 2) == 0;
                on_both([&](console::Screen& s) { s.print_text(text, line_end); });
                break;
            }
            }
            ASSERT_TRUE(same_model(screen, reference)) << "step " << step;
            // Every present is drawn: the terminal's cursor follows each operation.
            if (every == 1) {
                ASSERT_EQ(host.terminal.cursor(),
                          (testing::TerminalCursor{screen.grid().cursor_row, screen.grid().cursor_column}))
                    << "step " << step;
            }
            if (step % 37 == 0 || step == 1499) {
                on_both([](console::Screen& s) { s.flush(); });
                ASSERT_TRUE(shows_model(host.terminal, screen.grid())) << "step " << step;
                ASSERT_EQ(host.terminal.cursor(),
                          (testing::TerminalCursor{screen.grid().cursor_row, screen.grid().cursor_column}));
            }
        }
    }
}

// The running count on the terminal as the line loop prints it: into the
// exponent form, where " 1E+07 " leaves the last digit of " 9999999 ", and
// over a carry there that drops zeros and leaves the end of the longer text.
// Each step the model is what print_number makes of the same counts, and the
// terminal shows the model.
TEST(TerminalRendererEmulatedTest, CountIntoTheExponentFormAndOverACarryThere) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(25, 80, CursorPosition{10, 1});
    console::Screen screen(host, false);
    testing::FakeConsoleHost reference_host;
    reference_host.output_terminal = true;
    reference_host.cursor_at_start = host.cursor_at_start;
    console::Screen reference(reference_host, false);
    for (console::Screen* s : {&screen, &reference}) {
        s->clear_screen();
        s->locate(5, 1);
        s->print_text("   Processing: ", false);
    }
    struct Shown {
        float count;
        const char* row;
    };
    constexpr Shown shown[] = {
        {9999999.0f, "   Processing: 9999999"},       {10000000.0f, "   Processing: 1E+07 9"},
        {10000004.0f, "   Processing: 1E+07 9"},       {10000005.0f, "   Processing: 1.000001E+07"},
        {10999994.0f, "   Processing: 1.099999E+07"}, {10999995.0f, "   Processing: 1.1E+07 E+07"},
        {11000004.0f, "   Processing: 1.1E+07 E+07"}, {11000005.0f, "   Processing: 1.100001E+07"},
    };
    console::CountPrinter counter;
    std::size_t checked = 0;
    for (float first : {9999990.0f, 10999990.0f}) {
        for (float count = first; count < first + 20.0f; count += 1.0f) {
            for (console::Screen* s : {&screen, &reference}) s->locate(std::nullopt, 15);
            counter.print(screen, count, false);
            testing::print_number(reference, count, false);
            ASSERT_TRUE(same_model(screen, reference)) << std::fixed << count;
            ASSERT_TRUE(shows_model(host.terminal, screen.grid())) << std::fixed << count;
            ASSERT_EQ(host.terminal.cursor(), (testing::TerminalCursor{5, screen.cursor_column()}));
            for (const Shown& expected : shown) {
                if (expected.count == count) {
                    EXPECT_EQ(host.terminal.row_text(5), expected.row) << std::fixed << count;
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, std::size(shown));
}

// Random Screen operations on terminals shorter than the model: each terminal
// row shows, cell for cell, the model row its layout says; the cursor's row
// is shown, and so is every row with content whenever they all fit.
TEST(TerminalRendererEmulatedTest, RandomOperationsOnShortTerminalsShowWhatMatters) {
    CHRSUB_REQUIRE_VTERM();
    for (int rows : {24, 20}) {
        EmulatedDisplayHost host(rows, 80, CursorPosition{rows, 1});
        host.every = 3;
        console::Screen screen(host, false);
        screen.clear_screen();
        std::mt19937 random(99 + rows);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        for (int step = 0; step < 1200; ++step) {
            int action = pick(0, 9);
            if (action == 0) {
                screen.locate(pick(1, 25), pick(1, 80));
            } else if (action == 1) {
                screen.set_color(pick(0, 15), pick(0, 3));
            } else if (action == 2 && pick(0, 30) == 0) {
                screen.clear_screen();
            } else {
                // Short texts, so that blank rows come and go.
                std::string text(static_cast<std::size_t>(pick(0, 12)), 'x');
                for (char& byte : text) byte = static_cast<char>(pick(33, 126));
                screen.print_text(text, pick(0, 3) == 0);
            }
            if (step % 23 != 0) continue;
            screen.flush();
            const DisplayGrid& grid = screen.grid();
            terminal::RowLayout layout = terminal::layout_rows(grid, TerminalSize{rows, 80}, 0);
            int content_rows = 0;
            for (int row = 1; row <= 25; ++row) {
                bool blank = std::all_of(grid.cells[row - 1].begin(), grid.cells[row - 1].end(),
                                         terminal::is_blank_cell);
                if (!blank || row == grid.cursor_row) ++content_rows;
            }
            bool cursor_shown = false;
            for (int view_row = 0; view_row < rows; ++view_row) {
                int model_row = layout.model_row[view_row];
                for (int column = 1; column <= 80; ++column) {
                    Cell cell = grid.cells[model_row - 1][column - 1];
                    ASSERT_EQ(host.terminal.code_point(view_row + 1, column), terminal::cp437::code_points[cell.code])
                        << "rows " << rows << " step " << step << " model row " << model_row << "\n"
                        << host.terminal.screen_text();
                    ASSERT_EQ(host.terminal.colours(view_row + 1, column), colours_of(cell.attribute));
                }
                if (model_row == grid.cursor_row) {
                    cursor_shown = true;
                    ASSERT_EQ(host.terminal.cursor(), (testing::TerminalCursor{view_row + 1, grid.cursor_column}));
                }
            }
            ASSERT_TRUE(cursor_shown);
            if (content_rows <= rows) {
                for (int row = 1; row <= 25; ++row) {
                    bool blank = std::all_of(grid.cells[row - 1].begin(), grid.cells[row - 1].end(),
                                             terminal::is_blank_cell);
                    bool shown = std::find(layout.model_row.begin(), layout.model_row.begin() + rows, row) !=
                                 layout.model_row.begin() + rows;
                    ASSERT_TRUE(blank || shown) << "row " << row << " has content but is not shown";
                }
            }
        }
    }
}

TEST(TerminalRendererEmulatedTest, TallTerminalUsesTheRowsAtTheCursorAndLeavesTheRestAlone) {
    CHRSUB_REQUIRE_VTERM();
    // 50 rows, cursor on row 10: the model's rows are terminal rows 10-34.
    EmulatedDisplayHost host(50, 100, CursorPosition{10, 1}, shell_lines(9) + "\r\n");
    EXPECT_EQ(host.cursor_at_start.row, 1);
    console::Screen screen(host, false);
    for (int line = 1; line <= 30; ++line) screen.print_text("model line " + std::to_string(line), true);
    screen.locate(25, 1);
    screen.print_text("the bottom line", false);
    screen.flush();
    EXPECT_EQ(host.terminal.row_text(9), "shell line 9");
    EXPECT_EQ(host.terminal.row_text(10), "model line 8");
    EXPECT_EQ(host.terminal.row_text(32), "model line 30");
    EXPECT_EQ(host.terminal.row_text(34), "the bottom line");
    EXPECT_EQ(host.terminal.row_text(35), "");
    EXPECT_TRUE(shows_model(host.terminal, screen.grid(), 10, false));
    EXPECT_EQ(host.terminal.lines_scrolled_off(), 0);
}

TEST(TerminalRendererEmulatedTest, TallTerminalWithTheCursorLowEndsOnItsLastRow) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(40, 80, CursorPosition{40, 1}, shell_lines(39) + "\r\n");
    EXPECT_EQ(host.cursor_at_start.row, 25);
    console::Screen screen(host, false);
    screen.print_text("hello", true);
    screen.flush();
    // The model's rows 1-24 are terminal rows 16-39, scrolled twice: for
    // starting on row 25 and for the line end.
    EXPECT_EQ(host.terminal.row_text(15), "shell line 15");
    EXPECT_EQ(host.terminal.row_text(16), "shell line 18");
    EXPECT_EQ(host.terminal.row_text(38), "hello");
    EXPECT_EQ(host.terminal.row_text(40), "");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{39, 1}));
    EXPECT_EQ(host.terminal.lines_scrolled_off(), 0);
}

// What the model shows of each row, for comparing with the terminal's rows.
std::string model_row_text(const DisplayGrid& grid, int row) {
    std::string text;
    for (const Cell& cell : grid.cells[row - 1]) {
        text += terminal::cp437::utf8_glyphs[cell.code].view();
    }
    std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

TEST(TerminalRendererEmulatedTest, ShortTerminalShowsEveryNonBlankRowAndTheCursor) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(24, 80, CursorPosition{24, 1}, shell_lines(23) + "\r\n");
    EXPECT_EQ(host.cursor_at_start.row, 24);
    console::Screen screen(host, false);
    screen.print_text("program output", true);
    screen.flush();
    // Row 25 is blank and left out: the model's rows 1-24 are the terminal's.
    EXPECT_EQ(host.terminal.row_text(22), "shell line 23");
    EXPECT_EQ(host.terminal.row_text(23), "program output");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{24, 1}));

    // A chart-like screen: rows 21 and 24 empty, the prompt on row 25.
    screen.clear_screen();
    for (int row = 1; row <= 23; ++row) {
        if (row == 21) continue;
        screen.locate(row, 1);
        screen.print_text("row " + std::to_string(row), false);
    }
    screen.locate(25, 27);
    screen.print_text("Hit any key to continue", false);
    screen.flush();
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(host.terminal.row_text(row), model_row_text(screen.grid(), row));
    EXPECT_EQ(host.terminal.row_text(24), std::string(26, ' ') + "Hit any key to continue");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{24, 50}));

    // Row 24 gets text too: the blank row 21 is left out instead.
    screen.locate(24, 1);
    screen.print_text("row 24", false);
    screen.locate(25, 50);
    screen.flush();
    EXPECT_EQ(host.terminal.row_text(20), "row 20");
    EXPECT_EQ(host.terminal.row_text(21), "row 22");
    EXPECT_EQ(host.terminal.row_text(23), "row 24");
    EXPECT_EQ(host.terminal.row_text(24), std::string(26, ' ') + "Hit any key to continue");
}

TEST(TerminalRendererEmulatedTest, ShortTerminalFullOfTextLeavesOutTheTopRows) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(20, 80, CursorPosition{20, 1});
    console::Screen screen(host, false);
    screen.clear_screen();
    for (int row = 1; row <= 25; ++row) {
        screen.locate(row, 1);
        screen.print_text("row " + std::to_string(row), false);
    }
    screen.locate(3, 5);
    screen.flush();
    // The cursor's row 3 stays; rows 1, 2, 4, 5 and 6 are left out.
    EXPECT_EQ(host.terminal.row_text(1), "row 3");
    EXPECT_EQ(host.terminal.row_text(2), "row 7");
    EXPECT_EQ(host.terminal.row_text(20), "row 25");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{1, 5}));
}

TEST(TerminalRendererEmulatedTest, ShortTerminalScrollsLikeTheModel) {
    CHRSUB_REQUIRE_VTERM();
    for (int every : {1, 3, 40}) {
        EmulatedDisplayHost host(24, 80, CursorPosition{24, 1});
        host.every = every;
        console::Screen screen(host, false);
        screen.locate(25, 1);
        screen.print_text("status", false);
        screen.locate(24, 1);
        for (int line = 1; line <= 60; ++line) screen.print_text("line " + std::to_string(line), true);
        screen.flush();
        // Row 25 holds text and the only blank row, 24, holds the cursor:
        // the top row (line 38) is left out.
        for (int view_row = 1; view_row <= 22; ++view_row) {
            EXPECT_EQ(host.terminal.row_text(view_row), "line " + std::to_string(38 + view_row))
                << "every " << every << "\n" << host.terminal.screen_text();
        }
        EXPECT_EQ(host.terminal.row_text(23), "");
        EXPECT_EQ(host.terminal.row_text(24), "status");
        EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{23, 1}));
    }
}

TEST(TerminalRendererEmulatedTest, NarrowTerminalShowsTheColumnsThatFit) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(25, 40, CursorPosition{1, 1});
    console::Screen screen(host, false);
    screen.print_text(std::string(30, 'a') + std::string(30, 'b'), true);
    screen.print_text("next", false);
    screen.locate(5, 70);
    screen.flush();
    EXPECT_EQ(host.terminal.row_text(1), std::string(30, 'a') + std::string(10, 'b'));
    EXPECT_EQ(host.terminal.row_text(2), "next");
    // Nothing wrapped onto the terminal's next row.
    EXPECT_EQ(host.terminal.row_text(3), "");
    EXPECT_EQ(host.terminal.cursor(), (testing::TerminalCursor{5, 40}));
}

TEST(TerminalRendererEmulatedTest, ResizeRedrawsEverythingInView) {
    CHRSUB_REQUIRE_VTERM();
    EmulatedDisplayHost host(25, 80, CursorPosition{1, 1});
    console::Screen screen(host, false);
    for (int line = 1; line <= 10; ++line) screen.print_text("line " + std::to_string(line), true);
    screen.flush();
    host.terminal.resize(24, 80);
    host.terminal.feed("\x1b[2J");
    host.renderer.resize(TerminalSize{24, 80});
    screen.locate(12, 1);
    screen.flush();
    for (int line = 1; line <= 10; ++line) EXPECT_EQ(host.terminal.row_text(line), "line " + std::to_string(line));
}

// --- the emulator fed in pieces ---

// A read of the pseudo-terminal ends wherever the bytes waiting end, so a
// character can come in two feeds, or in one byte a feed.
TEST(VirtualTerminalFeed, ACharacterCutAnywhereShowsWhole) {
    CHRSUB_REQUIRE_VTERM();
    const std::string rows[] = {
        "136 \u00EA\u2551156 \u00A3\u2551",  // two- and three-byte characters side by side
        "\u2551\u2551\u2551",
        "x\U00010348y\u00E9",                  // four bytes
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        for (std::size_t cut = 1; cut < row.size(); ++cut) {
            VirtualTerminal terminal(3, 80);
            terminal.feed(row.substr(0, cut));
            terminal.feed(row.substr(cut));
            EXPECT_EQ(terminal.row_text(1), row) << "cut after byte " << cut;
            EXPECT_EQ(terminal.row_text(2), "");
        }
        VirtualTerminal terminal(3, 80);
        for (char byte : row) terminal.feed(std::string_view(&byte, 1));
        EXPECT_EQ(terminal.row_text(1), row) << "a byte a feed";
    }
}

// --- the harness on a real pseudo-terminal ---

using namespace std::chrono_literals;

TEST(PtyHarnessTest, RunsAProgramAndReadsItsScreen) {
    CHRSUB_REQUIRE_VTERM();
    testing::PtySession session(
        testing::program_options("/bin/sh", {"-c", "printf 'one\\r\\ntwo \\033[31mred\\033[0m'; exit 3"}));
    testing::ExitResult result = session.wait_exit();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(session.terminal().row_text(1), "one");
    EXPECT_EQ(session.terminal().row_text(2), "two red");
    EXPECT_EQ(session.terminal().colours(2, 5).foreground, 1);
    EXPECT_EQ(session.terminal().cursor(), (testing::TerminalCursor{2, 8}));
}

TEST(PtyHarnessTest, AnswersTheCursorQuestion) {
    CHRSUB_REQUIRE_VTERM();
    // The shell reads the terminal's answer itself and prints it back.
    testing::PtyOptions options = testing::program_options(
        "/bin/sh", {"-c", "stty raw -echo; printf '\\033[6n'; dd bs=1 count=7 2>/dev/null | od -An -c; stty sane"});
    options.terminal_preamble = "\x1b[12;7H";
    testing::PtySession session(options);
    session.wait_exit();
    EXPECT_TRUE(session.terminal().shows("033   [   1   2   ;   7   R")) << session.terminal().screen_text();
}

TEST(PtyHarnessTest, TypedKeysReachTheProgramAndModesAreComparable) {
    CHRSUB_REQUIRE_VTERM();
    testing::PtySession session(
        testing::program_options("/bin/sh", {"-c", "stty -echo -icanon; head -c 3 | od -An -tx1"}));
    ASSERT_TRUE(session.wait_for_key_mode());
    session.send("\x1b[A");
    testing::ExitResult result = session.wait_exit();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(session.terminal().shows("1b 5b 41")) << session.terminal().screen_text();
    // The shell left the modes changed, and the harness can tell.
    EXPECT_NE(session.modes_now(), session.modes_before());
    EXPECT_TRUE(session.modes_before().canonical());
    EXPECT_FALSE(session.modes_now().canonical());
}

TEST(PtyHarnessTest, StandardInputFromAFileAndTheSizeOfTheTerminal) {
    CHRSUB_REQUIRE_VTERM();
    // A directory of its own: other test runs on this machine use the same names.
    testing::TempDirectory scratch;
    std::string input = (scratch.path() / "input").string();
    {
        FILE* file = std::fopen(input.c_str(), "w");
        std::fputs("from file\n", file);
        std::fclose(file);
    }
    testing::PtyOptions options = testing::program_options(
        "/bin/sh", {"-c", "read line; echo \"$line\"; stty size </dev/tty; [ -t 0 ] || echo redirected"});
    options.rows = 24;
    options.columns = 100;
    options.stdin_file = input;
    testing::PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(session.terminal().row_text(1), "from file");
    EXPECT_EQ(session.terminal().row_text(2), "24 100");
    EXPECT_EQ(session.terminal().row_text(3), "redirected");
}

TEST(PtyHarnessTest, ReportsTheSignalAndKillsWhatOutlivesItsTimeout) {
    CHRSUB_REQUIRE_VTERM();
    testing::PtySession killed(testing::program_options("/bin/sh", {"-c", "kill -INT $$; sleep 5"}));
    testing::ExitResult result = killed.wait_exit();
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, 2);  // SIGINT

    testing::PtySession stuck(testing::program_options("/bin/sleep", {"30"}));
    result = stuck.wait_exit(200ms);
    EXPECT_TRUE(result.timed_out);
}

// Output that waited in the pseudo-terminal while nobody read it comes out
// in reads of the line discipline's size, which end inside a character
// whatever that size is for one of the three places the bars can start at.
TEST(PtyHarnessTest, OutputReadLateInPiecesShowsEveryCharacter) {
    CHRSUB_REQUIRE_VTERM();
    const std::string bar = "\u2551";
    for (int lead = 0; lead < 3; ++lead) {
        SCOPED_TRACE("ASCII bytes before the bars: " + std::to_string(lead));
        std::vector<std::string> rows(24);
        for (int column = 0; column < 80; ++column) {
            for (std::string& row : rows) row += bar;
        }
        rows[0] = std::string(lead, 'x') + rows[0].substr(lead * bar.size());
        std::string screen;
        for (const std::string& row : rows) screen += row;
        testing::PtySession session(testing::child_options([&screen] {
            return std::fwrite(screen.data(), 1, screen.size(), stdout) == screen.size() && std::fflush(stdout) == 0
                       ? 0
                       : 1;
        }));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (session.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(session.wait_exit().status, 0);
        ASSERT_EQ(session.output(), screen);
        EXPECT_TRUE(testing::rows_read(session.terminal(), 1, rows));
    }
}

TEST(PtyHarnessTest, RunsAFunctionInTheChild) {
    CHRSUB_REQUIRE_VTERM();
    testing::PtySession session(testing::child_options([] {
        std::fputs("from the child", stdout);
        return 7;
    }));
    EXPECT_EQ(session.wait_exit().status, 7);
    EXPECT_EQ(session.terminal().row_text(1), "from the child");
}

}  // namespace
}  // namespace chrsub
