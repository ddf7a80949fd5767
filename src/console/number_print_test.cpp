#include "console/number_print.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/number_text.hpp"
#include "support/fake_console_host.hpp"
#include "support/print_number.hpp"
#include "support/run_error_of.hpp"

namespace chrsub::console {
namespace {

using testing::FakeConsoleHost;
using testing::print_number;
using testing::run_error_of;

constexpr auto illegal_function_call = runtime::ErrorNumber::illegal_function_call;

std::string cells_text(const Screen& screen, int row, int first, int last) {
    std::string text;
    for (int column = first; column <= last; ++column)
        text.push_back(static_cast<char>(screen.grid().cells[row - 1][column - 1].code));
    return text;
}

constexpr std::string_view label = "   Processing: ";

// Two screens side by side, the way under test on `a` and its reference on
// `b`, both in the same mode and from the same start.
struct ScreenPair {
    FakeConsoleHost host_a;
    FakeConsoleHost host_b;
    Screen a;
    Screen b;

    explicit ScreenPair(bool stream, platform::CursorPosition start = {1, 1})
        : host_a(at(start)), host_b(at(start)), a(host_a, stream), b(host_b, stream) {}

    // The same text first on both, so that the fit rule meets the count elsewhere.
    void lead(std::string_view text) {
        a.print_text(text, false);
        b.print_text(text, false);
    }

private:
    static FakeConsoleHost at(platform::CursorPosition start) {
        FakeConsoleHost host;
        host.cursor_at_start = start;
        return host;
    }
};

class PrintOnDisplay : public ::testing::Test {
protected:
    FakeConsoleHost host;
    Screen screen{host, false};
    CountPrinter printer;

    void show_count(float count) {
        screen.locate(std::nullopt, 15);
        printer.print(screen, count, false);
    }
};

TEST_F(PrintOnDisplay, CountAtColumn15KeepsTheLabel) {
    screen.locate(5, 1);
    screen.print_text(label, false);
    show_count(1);
    EXPECT_EQ(cells_text(screen, 5, 1, 18), "   Processing: 1  ");
    EXPECT_EQ(screen.cursor_column(), 18);
    show_count(2);
    show_count(10);
    EXPECT_EQ(cells_text(screen, 5, 1, 19), "   Processing: 10  ");
}

TEST_F(PrintOnDisplay, ShorterCountLeavesTheEndOfTheLongerOne) {
    screen.print_text(label, false);
    show_count(9999999);
    EXPECT_EQ(cells_text(screen, 1, 15, 23), " 9999999 ");
    show_count(10000000);
    EXPECT_EQ(cells_text(screen, 1, 15, 23), " 1E+07 9 ");
    EXPECT_EQ(screen.cursor_column(), 22);
}

TEST_F(PrintOnDisplay, NumberIsOneItemUnderTheFitRule) {
    screen.locate(3, 75);
    printer.print(screen, -1234567, true);  // "-1234567 ": 9 characters, 6 free
    EXPECT_EQ(cells_text(screen, 4, 1, 9), "-1234567 ");
    EXPECT_EQ(cells_text(screen, 3, 75, 80), "      ");
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), 1);

    screen.locate(6, 77);
    printer.print(screen, 0.5f, false);  // " .5 " fits exactly
    EXPECT_EQ(cells_text(screen, 6, 77, 80), " .5 ");
    EXPECT_EQ(screen.cursor_column(), 81);
}

TEST(PrintInStream, CountsAppendOnOneLineUntilTheFitRuleBreaksIt) {
    FakeConsoleHost host;
    Screen screen(host, true);
    CountPrinter printer;
    screen.print_text(label, false);
    for (int count = 1; count <= 40; ++count) {
        screen.locate(std::nullopt, 15);
        printer.print(screen, static_cast<float>(count), false);
    }
    std::string first_line(label);
    for (int count = 1; count <= 18; ++count) first_line += " " + std::to_string(count) + " ";
    ASSERT_EQ(first_line.size(), 78u);  // " 19 " would pass column 80
    std::string second_line;
    for (int count = 19; count <= 38; ++count) second_line += " " + std::to_string(count) + " ";
    ASSERT_EQ(second_line.size(), 80u);
    EXPECT_EQ(host.output, first_line + "\r\n" + second_line + "\r\n" + " 39  40 ");
}

TEST_F(PrintOnDisplay, FormattedChartCodeWithoutLineEnd) {
    screen.locate(2, 10);
    print_formatted(screen, "### ", 7);
    EXPECT_EQ(cells_text(screen, 2, 10, 13), "  7 ");
    EXPECT_EQ(screen.cursor_row(), 2);
    EXPECT_EQ(screen.cursor_column(), 14);
    print_formatted(screen, "### ", 255);
    EXPECT_EQ(cells_text(screen, 2, 14, 17), "255 ");
}

TEST_F(PrintOnDisplay, FormattedFieldIsNotMovedByTheFitRule) {
    screen.locate(2, 78);
    print_formatted(screen, "### ", 65);
    EXPECT_EQ(cells_text(screen, 2, 78, 80), " 65");
    EXPECT_EQ(cells_text(screen, 3, 1, 1), " ");
    EXPECT_EQ(screen.cursor_row(), 3);
    EXPECT_EQ(screen.cursor_column(), 2);
}

TEST_F(PrintOnDisplay, FormattedLiteralsAroundTheFieldStopAtANextField) {
    struct Case {
        const char* format;
        float value;
        const char* shown;
    };
    for (Case c : {Case{"[##]", 5, "[ 5]"}, Case{"ab##cd##ef", 3, "ab 3cd"}, Case{"#", 12, "%12"},
                   Case{"x########################", -1, "x                      -1"}}) {
        FakeConsoleHost fresh;
        Screen s(fresh, true);
        print_formatted(s, c.format, c.value);
        EXPECT_EQ(fresh.output, c.shown) << c.format;
    }
}

TEST(PrintFormattedErrors, RaiseError5AfterWhatComesBeforeTheFault) {
    struct Case {
        std::string format;
        std::string written;
    };
    for (const Case& c : {Case{"", ""}, Case{"abc", "abc"}, Case{"x" + std::string(25, '#') + "y", "x"},
                          Case{std::string(30, '#'), ""}}) {
        FakeConsoleHost host;
        Screen screen(host, true);
        EXPECT_EQ(run_error_of([&] { print_formatted(screen, c.format, 7); }), illegal_function_call) << c.format;
        EXPECT_EQ(host.output, c.written) << c.format;
    }
}

TEST(PrintFormattedErrors, EmptyFormatTouchesNothingOnTheDisplay) {
    FakeConsoleHost host;
    Screen screen(host, false);
    EXPECT_EQ(run_error_of([&] { print_formatted(screen, "", 7); }), illegal_function_call);
    EXPECT_EQ(host.present_calls, 0);
}

// The count printer must print exactly what print_number does, whatever the
// values: runs counting up across 9s, 99s, carries through several digits and
// the step to the exponent form; jumps, repeats, negative and fractional
// values and zero's two signs.
TEST(CountPrinter, PrintsWhatPrintNumberPrints) {
    std::vector<std::vector<float>> runs = {
        {}, {-0.0f, 0.0f}, {-3.0f, -2.0f, -1.0f, 0.0f}, {0.5f, 1.5f, 2.5f}, {7.0f, 7.0f, 8.0f, 5.0f},
        {1e-3f, 1.0f, 2.0f}, {123456.0f, 1e30f, 123457.0f},
        {10000004.0f, 10000005.0f, 10000007.0f, 10000006.0f, 10000007.0f, 10000008.0f, 9999999.0f, 10000000.0f},
        {16777215.0f, 16777216.0f, 16777216.0f, 16777218.0f, 16777216.0f, 16777217.0f, 16777215.0f},
    };
    for (float start : {0.0f, 1.0f, 95.0f, 990.0f, 1090.0f, 99990.0f, 129990.0f, 999990.0f, 9999990.0f, 10000985.0f,
                        10999985.0f, 12345678.0f, 16777199.0f, 16777210.0f}) {
        std::vector<float> run;
        for (int i = 0; i < 25; ++i) run.push_back(start + static_cast<float>(i));
        runs.push_back(run);
    }
    for (const auto& run : runs) {
        ScreenPair pair(true);
        auto& [host_a, host_b, a, b] = pair;
        CountPrinter printer;
        for (float value : run) {
            printer.print(a, value, false);
            print_number(b, value, false);
            ASSERT_EQ(host_a.output, host_b.output) << value;
        }
        printer.print(a, 1.0f, true);
        print_number(b, 1.0f, true);
        EXPECT_EQ(host_a.output, host_b.output);
    }
}

// Every count from below the exponent form up to where adding one no longer
// changes it, and on past that, as the line loop counts: each item is
// number_text's and a blank. In slices that overlap by a few counts, each
// started on a fresh printer at another last digit.
class CountPrinterSlices : public ::testing::TestWithParam<int> {};

TEST_P(CountPrinterSlices, EveryCountIsNumberText) {
    constexpr float first = 9999990.0f;
    constexpr float slice = 970001.0f;
    const float from = first + slice * static_cast<float>(GetParam());
    const float to = from + slice + 10.0f;
    CountPrinter printer;
    char expected[number_text_room];
    float count = from;
    int stopped = 0;
    while (count < to && stopped < 50) {
        const std::string_view item = printer.item(count);
        const std::size_t length = write_number_text(count, expected) + 1;
        if (item != std::string_view(expected, length)) {
            FAIL() << std::fixed << count << ": \"" << item << "\", not \"" << std::string_view(expected, length)
                   << '"';
        }
        const float next = count + 1.0f;
        if (next == count) ++stopped;
        count = next;
    }
    EXPECT_EQ(stopped, to > 16777216.0f ? 50 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountPrinterSlices, ::testing::Range(0, 7));

// The count printer and print_number side by side, on one Screen each, as
// the line loop prints (to column 15, then the count): from 9,999,990 into
// the exponent form, over carries that drop zeros from its digits, and to
// where the count stops. In a stream the same bytes; on the display the same
// cells and cursor.
class CountPrinterOnScreens : public ::testing::TestWithParam<bool> {};

TEST_P(CountPrinterOnScreens, ExponentFormAsPrintNumberPrints) {
    const bool stream = GetParam();
    struct Run {
        float first;
        int counts;
    };
    for (Run run : {Run{9999990.0f, 1500}, Run{10000985.0f, 30}, Run{10999985.0f, 30}, Run{11999985.0f, 30},
                    Run{16776985.0f, 260}}) {
        SCOPED_TRACE(std::to_string(run.first));
        ScreenPair pair(stream);
        pair.lead(label);
        auto& [host_a, host_b, a, b] = pair;
        CountPrinter printer;
        float count = run.first;
        for (int step = 0; step < run.counts; ++step, count += 1.0f) {
            a.locate(std::nullopt, 15);
            b.locate(std::nullopt, 15);
            printer.print(a, count, false);
            print_number(b, count, false);
            if (stream) {
                ASSERT_EQ(host_a.output, host_b.output) << std::fixed << count;
            } else {
                ASSERT_EQ(a.grid().cells, b.grid().cells) << std::fixed << count << "\n" << cells_text(a, 1, 1, 30);
                ASSERT_EQ(a.cursor_row(), b.cursor_row()) << std::fixed << count;
                ASSERT_EQ(a.cursor_column(), b.cursor_column()) << std::fixed << count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountPrinterOnScreens, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Stream" : "Display"; });

// A run of counts in one step, as the line loop prints the lines of a
// block, against the steps it stands for (one up, to the column, print).
// Some text goes first, so that a stream's fit rule breaks the line at
// other places; the display starts on its bottom row, so that the text
// scrolls. A run, a step by itself and another run, as the loop takes them,
// each compared as it ends: the same count, in a stream the same bytes, on
// the display the same cells and cursor.
class CountRunOnScreens : public ::testing::TestWithParam<bool> {};

TEST_P(CountRunOnScreens, LeavesWhatItsStepsLeave) {
    const bool stream = GetParam();
    // Into the exponent form, over its carries that drop digits, past where
    // adding one stops changing the count; and counts whose items may get
    // shorter (negative, fractional).
    const float starts[] = {0.0f,        9.0f,        99.0f,       99990.0f,    9999990.0f, 9999995.0f,
                            10000000.0f, 10000009.0f, 10999990.0f, 11999990.0f, 16777210.0f, 16777216.0f,
                            -12.0f,      999998.5f};
    const std::size_t runs[] = {1, 2, 7, 100, 1000};
    const std::size_t leads[] = {0, 1, 15, 40, 64, 66, 79, 80, 81, 95};
    // A stream has no cursor to move.
    const std::vector<int> columns = stream ? std::vector<int>{15, 80} : std::vector<int>{1, 15, 65, 66, 80};
    for (float start : starts) {
        for (std::size_t lines : runs) {
            for (std::size_t lead : leads) {
                for (int column : columns) {
                    const std::string what = std::to_string(static_cast<long>(start)) + " + " +
                                             std::to_string(lines) + ", after " + std::to_string(lead) +
                                             " bytes, column " + std::to_string(column);
                    ScreenPair pair(stream, {25, 1});
                    pair.lead(std::string(lead, 'x'));
                    auto& [host_a, host_b, a, b] = pair;
                    CountPrinter run_printer;
                    CountPrinter step_printer;
                    float run_count = start;
                    float step_count = start;
                    auto steps = [&](std::size_t count) {
                        for (std::size_t i = 0; i < count; ++i) {
                            step_count += 1.0f;
                            b.locate(std::nullopt, column);
                            step_printer.print(b, step_count, false);
                        }
                    };
                    auto expect_same = [&](const char* stage) {
                        EXPECT_EQ(run_count, step_count) << what << ", " << stage;
                        if (stream) {
                            EXPECT_EQ(host_a.output, host_b.output) << what << ", " << stage;
                        } else {
                            EXPECT_EQ(a.grid().cells, b.grid().cells)
                                << what << ", " << stage << "\n" << cells_text(a, 24, 1, 80) << "\n"
                                << cells_text(b, 24, 1, 80);
                            EXPECT_EQ(a.cursor_row(), b.cursor_row()) << what << ", " << stage;
                            EXPECT_EQ(a.cursor_column(), b.cursor_column()) << what << ", " << stage;
                        }
                    };
                    run_printer.print_run(a, column, run_count, lines);
                    steps(lines);
                    expect_same("first run");
                    run_count += 1.0f;
                    a.locate(std::nullopt, column);
                    run_printer.print(a, run_count, false);
                    steps(1);
                    expect_same("a step by itself");
                    run_printer.print_run(a, column, run_count, lines);
                    steps(lines);
                    expect_same("second run");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountRunOnScreens, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Stream" : "Display"; });

// Runs long enough for a stream to go out in many pieces, as the lines of
// large blocks give them, against the steps they stand for: the same bytes.
TEST(CountRunInAStream, ManyPiecesAsItsSteps) {
    struct Run {
        float start;
        std::size_t lines;
    };
    for (Run run : {Run{0.0f, 120000}, Run{9950000.0f, 100000}, Run{16700000.0f, 90000}}) {
        SCOPED_TRACE(std::to_string(run.start));
        ScreenPair pair(true);
        pair.lead(label);
        auto& [host_a, host_b, a, b] = pair;
        CountPrinter run_printer;
        CountPrinter step_printer;
        float run_count = run.start;
        float step_count = run.start;
        run_printer.print_run(a, 15, run_count, run.lines);
        for (std::size_t i = 0; i < run.lines; ++i) {
            step_count += 1.0f;
            b.locate(std::nullopt, 15);
            step_printer.print(b, step_count, false);
        }
        EXPECT_EQ(run_count, step_count);
        ASSERT_EQ(host_a.output.size(), host_b.output.size());
        EXPECT_TRUE(host_a.output == host_b.output);
    }
}

}  // namespace
}  // namespace chrsub::console
