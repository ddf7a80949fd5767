// The code chart on a real pseudo-terminal: every cell's code, glyph, bar and
// colours where the terminal shows them, on 80 x 25 and on terminals of
// other sizes; the keys that end the wait and those that do not; the wait's
// cost in CPU time; standard input from a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "expected_screens.hpp"
#include "terminal/cp437.hpp"
#include "support/program_runner.hpp"
#include "support/pty_session.hpp"

namespace chrsub::testing {
namespace {

constexpr int bright_white = 15;
constexpr int light_grey = 7;
constexpr char32_t double_bar = U'\u2551';
constexpr std::string_view chart_prompt = "Hit any key to continue";

int cell_row(int code) { return code % 20 + 1; }
int cell_column(int code) { return 6 * (code / 20) + 1; }

// Codes whose cell shows no glyph: never sent (7, 9-13, 29-31), moving the
// cursor instead (28), or blank glyphs (0, 32, 255).
bool shows_blank(int code) {
    return code == 0 || code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 32) || code == 255;
}

char32_t glyph_of(int code) { return shows_blank(code) ? U' ' : terminal::cp437::code_points[code]; }

// The chart's 25 rows as the terminal reads them (row_text).
std::vector<std::string> chart_rows() {
    std::vector<std::string> rows(25);
    for (int code = 0; code < 256; ++code) {
        std::string& row = rows[cell_row(code) - 1];
        std::string field = std::to_string(code);
        row += std::string(3 - field.size(), ' ') + field + " ";
        row += shows_blank(code) ? std::string_view(" ") : terminal::cp437::utf8_glyphs[code].view();
        row += terminal::cp437::utf8_glyphs[186].view();
    }
    rows[21] = "  0 = NULL   7 = BELL   9 = HTAB   10 = LINEFEED   11 = VTAB   12 = FORMFEED";
    rows[22] = " 13 = CARRAGE RETURN   28 = FS   29 = GS   30 = RS   31 = US   32 = SPACE";
    rows[24] = std::string(26, ' ') + std::string(chart_prompt);
    return rows;
}

struct ChartTerminalTest : ::testing::Test {
    TempDirectory dir;

    PtyOptions options(int rows = 25, int columns = 80) {
        PtyOptions result = program_options(CHRSUB_BINARY, {"C"});
        result.working_directory = dir.path().string();
        result.rows = rows;
        result.columns = columns;
        return result;
    }
    // Starts the chart and waits until it waits for a key.
    // The chart with standard input from a file holding `bytes`, run to its end.
    std::unique_ptr<PtySession> run_with_input(const std::string& file_name, const std::string& bytes) {
        write_file(dir / file_name, bytes);
        PtyOptions run = options();
        run.stdin_file = (dir / file_name).string();
        auto session = std::make_unique<PtySession>(std::move(run));
        ExitResult result = session->wait_exit(5s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(session->modes_now(), session->modes_before());
        return session;
    }

    std::unique_ptr<PtySession> start(PtyOptions run) {
        auto session = std::make_unique<PtySession>(std::move(run));
        bool prompt = session->wait_for_text(chart_prompt, 5s);
        bool waiting = prompt && session->wait_for_key_mode(5s);
        EXPECT_TRUE(prompt) << session->terminal().screen_text();
        EXPECT_TRUE(waiting) << "the chart does not wait for a key";
        // The last cells may come in a later batch than the prompt.
        session->settle(50ms, 2s);
        return session;
    }
    // After the key: the usage screen from row 1 of a cleared screen.
    static void expect_usage_alone(const VirtualTerminal& terminal) {
        EXPECT_TRUE(rows_read(terminal, 1, rows_of_lines(usage_screen_bytes)));
        for (int row = 16; row <= terminal.rows(); ++row) EXPECT_EQ(terminal.row_text(row), "") << row;
    }
};

TEST_F(ChartTerminalTest, EveryCellWhereItBelongsOn80x25) {
    CHRSUB_REQUIRE_VTERM();
    auto session = start(options());
    const VirtualTerminal& terminal = session->terminal();
    EXPECT_TRUE(rows_read(terminal, 1, chart_rows()));

    // Glyphs from a list of their own, not from the program's table.
    const std::pair<int, char32_t> sample[] = {
        {1, U'\u263A'},   {2, U'\u263B'},   {3, U'\u2665'},   {8, U'\u25D8'},   {24, U'\u2191'},
        {65, U'A'},       {127, U'\u2302'}, {128, U'\u00C7'}, {176, U'\u2591'}, {186, U'\u2551'},
        {219, U'\u2588'}, {224, U'\u03B1'}, {227, U'\u03C0'}, {254, U'\u25A0'},
    };
    for (auto [code, point] : sample) {
        EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 4), point) << "code " << code;
    }
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        int row = cell_row(code);
        int column = cell_column(code);
        EXPECT_EQ(terminal.code_point(row, column + 4), glyph_of(code));
        EXPECT_EQ(terminal.code_point(row, column + 5), double_bar);
        EXPECT_EQ(terminal.colours(row, column + 2).foreground, light_grey);  // the code's last digit
        if (!shows_blank(code)) {
            EXPECT_EQ(terminal.colours(row, column + 4).foreground, bright_white);
        }
        EXPECT_EQ(terminal.colours(row, column + 5).foreground, light_grey);
        EXPECT_FALSE(terminal.colours(row, column + 4).blink);
    }
    for (int column = 27; column <= 49; ++column) {
        EXPECT_EQ(terminal.colours(25, column).foreground, bright_white) << "prompt column " << column;
    }
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{25, 50}));
    EXPECT_TRUE(terminal.cursor_visible());

    session->send("x");
    ExitResult result = session->wait_exit(5s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    expect_usage_alone(terminal);
    EXPECT_EQ(session->modes_now(), session->modes_before())
        << session->modes_now().describe() << "\nbefore: " << session->modes_before().describe();
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(session->terminal().pen_colours(), CellColours{}) << "the colours were not put back";
}

// The locale is read only when the display is drawn; there, a character set
// other than UTF-8 gets the ASCII stand-ins (the test above has UTF-8).
TEST_F(ChartTerminalTest, OutsideAUtf8LocaleEveryGlyphIsItsAsciiStandIn) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions run = options();
    run.environment = environment_with("LC_ALL", {"LC_ALL=C"});
    auto session = start(std::move(run));
    const VirtualTerminal& terminal = session->terminal();
    const std::pair<int, char32_t> sample[] = {{65, U'A'}, {97, U'a'}, {126, U'~'}, {127, U'^'}};
    for (auto [code, point] : sample) {
        EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 4), point) << "code " << code;
    }
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        const char32_t expected =
            shows_blank(code) ? U' ' : static_cast<unsigned char>(terminal::cp437::ascii_stand_ins[code]);
        EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 4), expected);
        EXPECT_LT(terminal.code_point(cell_row(code), cell_column(code) + 5), U'\x7f') << "the bar too";
    }
}

TEST_F(ChartTerminalTest, KeysThatEndTheWaitAndKeysThatDoNot) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::string bytes;
        bool ends;
    };
    const Case cases[] = {
        {"x", "x", true},
        {"F1", "\x1bOP", true},
        {"Up", "\x1b[A", true},
        {"Ctrl+C, a key while the chart waits", "\x03", true},
        {"a lone Esc", "\x1b", true},
        {"Ctrl+Up", "\x1b[1;5A", false},
        {"Ctrl+Down", "\x1b[1;5B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = start(options());
        session->send(c.bytes);
        if (!c.ends) {
            session->settle(300ms, 2s);
            ASSERT_TRUE(session->running()) << "the key ended the wait\n" << session->terminal().screen_text();
            EXPECT_TRUE(rows_read(session->terminal(), 1, chart_rows()));
            session->send("x");
        }
        ExitResult result = session->wait_exit(5s);
        ASSERT_FALSE(result.timed_out) << "still waiting\n" << session->terminal().screen_text();
        EXPECT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.status, 0);
        expect_usage_alone(session->terminal());
        EXPECT_EQ(session->modes_now(), session->modes_before());
    }
}

TEST_F(ChartTerminalTest, AKeyTypedBeforeTheChartIsTheKey) {
    CHRSUB_REQUIRE_VTERM();
    // Typed before the program even runs: it waits in the keyboard's
    // buffer, and the chart's first poll takes it.
    PtySession session(options());
    session.send("x");
    ExitResult result = session.wait_exit(5s);
    ASSERT_FALSE(result.timed_out) << "the key typed ahead was lost\n" << session.terminal().screen_text();
    EXPECT_EQ(result.status, 0);
    expect_usage_alone(session.terminal());
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

// How often the process has given up the processor to wait, as /proc says.
long voluntary_switches(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

TEST_F(ChartTerminalTest, WaitingForAKeyCostsNoCpu) {
    CHRSUB_REQUIRE_VTERM();
    // A run that draws the chart and ends at once takes about 4 ms of CPU;
    // so does one that waits two seconds in between, and the wait itself
    // gives up the processor once or twice. Polling without sleeping would
    // take nearly the two seconds, polling with short sleeps would wake
    // hundreds of times. The drawing's writes are not counted: they wait
    // whenever the terminal's reader is slow to take them.
    auto session = start(options());
    ASSERT_TRUE(session->wait_until([](const VirtualTerminal& terminal) { return rows_read(terminal, 1, chart_rows()); },
                                    5s));
    const long before = voluntary_switches(session->pid());
    session->wait_until([](const VirtualTerminal&) { return false; }, 2s);
    const long after = voluntary_switches(session->pid());
    ASSERT_TRUE(session->running());
    session->send("x");
    ExitResult result = session->wait_exit(5s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(result.cpu_seconds, 0.1) << "CPU time of the whole run: " << result.cpu_seconds << " s";
    ASSERT_GE(before, 0) << "read from /proc";
    EXPECT_LT(after - before, 10) << "voluntary context switches in two seconds of waiting";
}

TEST_F(ChartTerminalTest, EveryCellAndThePromptOnOtherSizes) {
    CHRSUB_REQUIRE_VTERM();
    const std::vector<std::string> rows = chart_rows();

    {
        SCOPED_TRACE("80 x 24: one blank row left out");
        auto session = start(options(24, 80));
        const VirtualTerminal& terminal = session->terminal();
        std::vector<std::string> without_21 = rows;
        without_21.erase(without_21.begin() + 20);
        std::vector<std::string> without_24 = rows;
        without_24.erase(without_24.begin() + 23);
        EXPECT_TRUE(rows_read(terminal, 1, without_24) || rows_read(terminal, 1, without_21))
            << terminal.screen_text();
        // Every cell in its own row and columns, whichever row was left out.
        for (int code = 0; code < 256; ++code) {
            EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 4), glyph_of(code)) << code;
            EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 5), double_bar) << code;
        }
        EXPECT_EQ(terminal.row_text(24), rows[24]);
        EXPECT_EQ(terminal.colours(24, 27).foreground, bright_white);
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{24, 50}));
        session->send("x");
        ASSERT_EQ(session->wait_exit(5s).status, 0);
        expect_usage_alone(terminal);
        EXPECT_EQ(session->modes_now(), session->modes_before());
    }
    {
        SCOPED_TRACE("120 x 40: 25 rows of it, columns 1-80");
        auto session = start(options(40, 120));
        const VirtualTerminal& terminal = session->terminal();
        int prompt_row = 0;
        for (int row = 1; row <= 40; ++row) {
            if (terminal.row_text(row) == rows[24]) prompt_row = row;
        }
        ASSERT_GE(prompt_row, 25) << terminal.screen_text();
        const int first = prompt_row - 24;
        EXPECT_EQ(first, 1) << "the cursor was on row 1 at the start";
        EXPECT_TRUE(rows_read(terminal, first, rows));
        for (int row = 1; row <= 40; ++row) {
            if (row < first || row > prompt_row) {
                EXPECT_EQ(terminal.row_text(row), "") << row;
            }
        }
        for (int code = 0; code < 256; ++code) {
            EXPECT_EQ(terminal.code_point(first - 1 + cell_row(code), cell_column(code) + 4), glyph_of(code))
                << code;
        }
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{prompt_row, 50}));
        session->send("x");
        ASSERT_EQ(session->wait_exit(5s).status, 0);
        EXPECT_TRUE(rows_read(terminal, first, rows_of_lines(usage_screen_bytes)));
        EXPECT_EQ(session->modes_now(), session->modes_before());
    }
}

// A terminal that cannot show the 80 x 25 display gets the chart as a file
// gets it, every code of it (60 x 20 would lose codes 200-255 and 0-2 on the
// display); the key still comes from the terminal, in key mode.
TEST_F(ChartTerminalTest, TerminalsThatCannotShowTheDisplayGetTheStream) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        int rows, columns;
    };
    const Case cases[] = {
        {"TERM=dumb", environment_with("TERM", {"TERM=dumb"}), 25, 80},
        {"TERM unset", environment_with("TERM"), 25, 80},
        {"TERM empty", environment_with("TERM", {"TERM="}), 25, 80},
        {"60 x 20", default_environment(), 20, 60},
        {"79 x 25", default_environment(), 25, 79},
        {"80 x 23", default_environment(), 23, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions run = options(c.rows, c.columns);
        run.environment = c.environment;
        // Bytes of the chart could look like a question; no answer may pass for the key.
        run.answer_queries = false;
        PtySession session(run);
        ASSERT_TRUE(session.wait_for_key_mode(5s)) << "the chart does not wait for a key from the terminal";
        session.settle(50ms, 2s);
        const std::string chart = chart_stream_bytes();
        EXPECT_EQ(session.output(), as_the_terminal_passes(chart, session.modes_before()));
        for (int code : {0, 1, 2, 199, 200, 255}) {
            std::string field = std::to_string(code);
            field = std::string(3 - field.size(), ' ') + field + " ";
            EXPECT_NE(session.output().find("\r\n" + field), std::string::npos) << "code " << code;
        }
        ASSERT_TRUE(session.running());
        session.send("x");
        ExitResult result = session.wait_exit(5s);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(session.output(), as_the_terminal_passes(chart + usage_screen_bytes, session.modes_before()));
        EXPECT_EQ(session.modes_now(), session.modes_before()) << session.modes_now().describe();
    }
}

// NO_COLOR set and not empty: the same cells and cursor, every one in the
// terminal's own colours; set but empty, it changes nothing.
TEST_F(ChartTerminalTest, NoColorGivesTheSameCellsInTheTerminalsColours) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::string variable;
        bool coloured;
    };
    const Case cases[] = {
        {"NO_COLOR=1", "NO_COLOR=1", false},
        {"NO_COLOR empty", "NO_COLOR=", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions run = options();
        run.environment = environment_with("NO_COLOR", {c.variable});
        auto session = start(run);
        const VirtualTerminal& terminal = session->terminal();
        EXPECT_TRUE(rows_read(terminal, 1, chart_rows()));
        for (int code = 0; code < 256; ++code) {
            EXPECT_EQ(terminal.code_point(cell_row(code), cell_column(code) + 4), glyph_of(code)) << code;
        }
        EXPECT_EQ(terminal.cursor(), (TerminalCursor{25, 50}));
        EXPECT_TRUE(terminal.cursor_visible());
        if (c.coloured) {
            EXPECT_EQ(terminal.colours(1, 3).foreground, light_grey);
            EXPECT_EQ(terminal.colours(2, 5).foreground, bright_white);
            EXPECT_EQ(terminal.colours(25, 27).foreground, bright_white);
        } else {
            for (int row = 1; row <= 25; ++row) {
                for (int column = 1; column <= 80; ++column) {
                    ASSERT_EQ(terminal.colours(row, column), CellColours{}) << row << "," << column;
                }
            }
        }
        session->send("x");
        ASSERT_EQ(session->wait_exit(5s).status, 0);
        expect_usage_alone(terminal);
        EXPECT_EQ(session->terminal().pen_colours(), CellColours{});
    }
}

TEST_F(ChartTerminalTest, StandardInputFromAFile) {
    CHRSUB_REQUIRE_VTERM();
    {
        SCOPED_TRACE("an empty file ends the wait and the program at once");
        auto session = run_with_input("empty", "");
        // Nothing cleared, nothing after the chart: the prompt is the last text.
        EXPECT_TRUE(rows_read(session->terminal(), 1, chart_rows()));
        EXPECT_EQ(session->terminal().cursor(), (TerminalCursor{25, 50}));
        EXPECT_EQ(session->terminal().pen_colours(), CellColours{}) << "the prompt's colour stayed on";
    }
    {
        SCOPED_TRACE("two bytes: the first is the key, the usage follows");
        auto session = run_with_input("two", "xy");
        expect_usage_alone(session->terminal());
    }
}

}  // namespace
}  // namespace chrsub::testing
