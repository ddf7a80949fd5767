// The usage screen, the failed checks and the prompt after a run-time error
// with the program on a real pseudo-terminal: what the terminal shows, the
// exit status, the terminal's modes, and a background job that must not stop.
#include <gtest/gtest.h>

#include "expected_screens.hpp"
#include "support/program_runner.hpp"
#include "support/pty_session.hpp"

namespace chrsub::testing {
namespace {

std::vector<std::string> usage_rows() { return rows_of_lines(usage_screen_bytes); }

// The rows of a shell's earlier output that put the cursor on row 25 in
// column 1: "L1" to "L24" on rows 1-24, "BOTTOM" on row 25.
std::string rows_to_the_bottom() {
    std::string bytes;
    for (int row = 1; row <= 24; ++row) bytes += "L" + std::to_string(row) + "\r\n";
    return bytes + "BOTTOM\r";
}

struct TerminalProgramTest : ::testing::Test {
    TempDirectory dir;

    PtyOptions options(std::vector<std::string> arguments) {
        PtyOptions result = program_options(CHRSUB_BINARY, std::move(arguments));
        result.working_directory = dir.path().string();
        return result;
    }
};

using UsageTerminalTest = TerminalProgramTest;

TEST_F(UsageTerminalTest, FifteenLinesFromTheRowOfTheCursor) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::string stdin_file;
        bool answer_queries;
        int first_row;        // of the usage's line 1
        TerminalCursor end;   // where the terminal's cursor is left
    };
    // Line 15's line end leaves the cursor below the text, in column 1.
    const Case cases[] = {
        {"cursor asked on the terminal", "", true, 1, {16, 1}},
        {"cursor asked through the terminal with input redirected", "/dev/null", true, 1, {16, 1}},
        // No answer: the cursor is taken to be on the last row, which moves
        // it to row 24 with one scroll, and the fifteen line ends scroll on.
        {"a terminal that does not answer", "", false, 9, {24, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions run = options({});
        run.stdin_file = c.stdin_file;
        run.answer_queries = c.answer_queries;
        PtySession session(run);
        ExitResult result = session.wait_exit(10s);
        ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(rows_read(session.terminal(), c.first_row, usage_rows()));
        for (int row = c.first_row + 15; row <= 25; ++row) EXPECT_EQ(session.terminal().row_text(row), "") << row;
        EXPECT_EQ(session.terminal().cursor(), c.end);
        EXPECT_TRUE(session.terminal().cursor_visible());
        EXPECT_EQ(session.modes_now(), session.modes_before())
            << session.modes_now().describe() << "\nbefore: " << session.modes_before().describe();
        EXPECT_EQ(session.terminal().pen_colours(), CellColours{}) << "the colours were not put back";
    }
}

TEST_F(UsageTerminalTest, FromTheBottomRowTheTextAreaScrollsAndRow25Stays) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions run = options({});
    run.terminal_preamble = rows_to_the_bottom();
    PtySession session(run);
    ExitResult result = session.wait_exit(10s);
    ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
    EXPECT_EQ(result.status, 0);
    // One scroll to leave row 25, then one per line end: sixteen in all,
    // and what the shell had shown moves up with the text.
    std::vector<std::string> expected;
    for (int row = 17; row <= 24; ++row) expected.push_back("L" + std::to_string(row));
    for (const std::string& row : usage_rows()) expected.push_back(row);
    expected.push_back("");
    expected.push_back("BOTTOM");
    EXPECT_TRUE(rows_read(session.terminal(), 1, expected));
    EXPECT_EQ(session.terminal().cursor(), (TerminalCursor{24, 1}));
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST_F(UsageTerminalTest, UsageTextIsLightGrey) {
    CHRSUB_REQUIRE_VTERM();
    PtySession session(options({}));
    ASSERT_EQ(session.wait_exit(10s).status, 0);
    const VirtualTerminal& terminal = session.terminal();
    // "CHRSUB replaces..." on row 2, "Syntax:" on row 5.
    for (int row : {2, 5, 13}) {
        for (int column = 1; column <= 20; ++column) {
            EXPECT_EQ(terminal.colours(row, column).foreground, 7) << row << "," << column;
            EXPECT_FALSE(terminal.colours(row, column).blink) << row << "," << column;
        }
    }
}

TEST_F(UsageTerminalTest, HelpIsTheUsageScreen) {
    CHRSUB_REQUIRE_VTERM();
    PtySession session(options({"--help"}));
    ExitResult result = session.wait_exit(10s);
    ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(rows_read(session.terminal(), 1, usage_rows()));
    EXPECT_EQ(session.terminal().cursor(), (TerminalCursor{16, 1}));
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

// The line as any tool writes one: no question to the terminal, no colour,
// the terminal's own line end.
TEST_F(UsageTerminalTest, VersionIsOnePlainLine) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions run = options({"--version"});
    run.answer_queries = false;
    PtySession session(run);
    ExitResult result = session.wait_exit(10s);
    ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(session.output(), "chrsub 1.0\r\n");
    EXPECT_EQ(session.terminal().row_text(1), "chrsub 1.0");
    EXPECT_EQ(session.terminal().cursor(), (TerminalCursor{2, 1}));
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST_F(UsageTerminalTest, FailedCheckShowsItsLineAndTheUsage) {
    CHRSUB_REQUIRE_VTERM();
    write_file(dir / "F.TXT", "AAA\r\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"MISSING.TXT", "65"}, "ERROR: No file by that name found."},
        {{"F.TXT", "abc", "66"}, "ERROR: Missing ASCII code."},
        {{"F.TXT", "65", "65"}, "ERROR: Old and new ASCII codes cannot be identical."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PtySession session(options(c.arguments));
        ExitResult result = session.wait_exit(10s);
        ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
        EXPECT_EQ(result.status, 1);
        std::vector<std::string> expected{c.message};
        for (const std::string& row : usage_rows()) expected.push_back(row);
        EXPECT_TRUE(rows_read(session.terminal(), 1, expected));
        // A failed check is no run-time error: no prompt, no wait.
        EXPECT_FALSE(session.terminal().shows("Hit any key"));
        EXPECT_EQ(session.modes_now(), session.modes_before());
        EXPECT_EQ(read_file(dir / "F.TXT"), "AAA\r\n");
    }
}

// --- the prompt after a run-time error ---

using PromptTerminalTest = TerminalProgramTest;

constexpr std::string_view prompt_text = "Hit any key to return to system";
const std::string shell_line = "$ chrsub temp 65 66\r\n";

TEST_F(PromptTerminalTest, ReportThenPromptThenOneKeyEnds) {
    CHRSUB_REQUIRE_VTERM();
    write_file(dir / "temp", "");
    PtyOptions run = options({"temp", "65", "66"});
    run.terminal_preamble = shell_line;
    PtySession session(run);
    ASSERT_TRUE(session.wait_for_text(prompt_text, 5s)) << session.terminal().screen_text();
    ASSERT_TRUE(session.wait_for_key_mode(5s)) << "the prompt does not wait for a key";
    // The report starts below the shell's line, which the cursor had left;
    // the prompt's line end leaves an empty line below the report.
    const VirtualTerminal& terminal = session.terminal();
    EXPECT_EQ(terminal.row_text(1), "$ chrsub temp 65 66");
    EXPECT_EQ(terminal.row_text(2), "");
    EXPECT_EQ(mask_times(terminal.row_text(3)), "File already open in module CHRSUB   at address XXXX:XXXX")
        << terminal.screen_text();
    EXPECT_EQ(terminal.row_text(4), "");
    EXPECT_EQ(terminal.row_text(5), prompt_text) << terminal.screen_text();
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{5, 32}));

    session.settle(300ms, 2s);
    EXPECT_TRUE(session.running()) << "the prompt did not wait";
    session.send("x");
    ExitResult result = session.wait_exit(5s);
    ASSERT_FALSE(result.timed_out) << "one key did not end the prompt\n" << terminal.screen_text();
    EXPECT_EQ(result.status, 55);
    // The key is neither echoed nor shown; the prompt's line end follows.
    EXPECT_EQ(terminal.row_text(5), prompt_text);
    EXPECT_EQ(terminal.row_text(6), "");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{6, 1}));
    EXPECT_EQ(session.modes_now(), session.modes_before())
        << session.modes_now().describe() << "\nbefore: " << session.modes_before().describe();
    EXPECT_EQ(read_file(dir / "temp"), "");
    EXPECT_EQ(session.terminal().pen_colours(), CellColours{});
}

TEST_F(PromptTerminalTest, KeysTypedBeforeThePromptDoNotAnswerIt) {
    CHRSUB_REQUIRE_VTERM();
    write_file(dir / "temp", "");
    PtySession session(options({"temp", "65", "66"}));
    // Typed at once, a whole line of them: long before the prompt is shown.
    session.send("ab\r");
    ASSERT_TRUE(session.wait_for_text(prompt_text, 5s)) << session.terminal().screen_text();
    ASSERT_TRUE(session.wait_for_key_mode(5s));
    session.settle(300ms, 2s);
    EXPECT_TRUE(session.running()) << "a key typed before the prompt ended it\n" << session.terminal().screen_text();
    session.send("\x1b[A");  // an escape sequence is one key too, read whole
    ExitResult result = session.wait_exit(5s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 55);
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST_F(PromptTerminalTest, CtrlCAnswersThePrompt) {
    CHRSUB_REQUIRE_VTERM();
    write_file(dir / "temp", "");
    PtySession session(options({"temp", "65", "66"}));
    ASSERT_TRUE(session.wait_for_text(prompt_text, 5s));
    ASSERT_TRUE(session.wait_for_key_mode(5s));
    session.send("\x03");
    ExitResult result = session.wait_exit(5s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 55);
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST_F(PromptTerminalTest, NoPromptWithEitherStreamRedirected) {
    CHRSUB_REQUIRE_VTERM();
    const std::string report = "File already open in module CHRSUB   at address ";
    for (bool input_redirected : {true, false}) {
        SCOPED_TRACE(input_redirected ? "input from /dev/null" : "output to a file");
        write_file(dir / "temp", "");
        PtyOptions run = options({"temp", "65", "66"});
        if (input_redirected) {
            run.stdin_file = "/dev/null";
        } else {
            run.stdout_file = (dir / "out").string();
        }
        PtySession session(run);
        ExitResult result = session.wait_exit(5s);
        ASSERT_FALSE(result.timed_out) << "it waited\n" << session.terminal().screen_text();
        EXPECT_EQ(result.status, 55);
        std::string shown = input_redirected ? session.terminal().screen_text() : read_file(dir / "out");
        EXPECT_NE(shown.find(report), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Hit any key"), std::string::npos) << shown;
        EXPECT_FALSE(session.terminal().shows("Hit any key"));
        EXPECT_EQ(session.modes_now(), session.modes_before());
    }
}

// --- a background job ---

using BackgroundTerminalTest = TerminalProgramTest;

TEST_F(BackgroundTerminalTest, TheHarnessReallyRunsABackgroundJob) {
    for (bool background : {false, true}) {
        PtyOptions run = child_options([] { return in_terminal_foreground() ? 10 : 20; });
        run.background = background;
        PtySession session(run);
        ExitResult result = session.wait_exit(5s);
        EXPECT_EQ(result.status, background ? 20 : 10);
    }
}

TEST_F(BackgroundTerminalTest, EndsWithoutAskingWaitingOrBeingStopped) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {{}, 0, "CHRSUB replaces ASCII codes in a file."},
        {{"MISSING.TXT", "65"}, 1, "ERROR: No file by that name found."},
        {{"temp", "65", "66"}, 55, "File already open in module CHRSUB   at address "},
        {{"REPORT.TXT", "65", "66"}, 0, "  Finish time: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        write_file(dir / "temp", "");
        write_file(dir / "REPORT.TXT", "ABBA\r\nxAx\r\nno\r\n");
        PtyOptions run = options(c.arguments);
        run.background = true;
        PtySession session(run);
        // Stopped by SIGTTOU or SIGTTIN, or waiting for a key, it would
        // still be running here.
        ExitResult result = session.wait_exit(5s);
        ASSERT_FALSE(result.timed_out) << "the background job did not end\n" << session.terminal().screen_text();
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(session.terminal().shows(c.shown)) << session.terminal().screen_text();
        EXPECT_FALSE(session.terminal().shows("Hit any key")) << session.terminal().screen_text();
        // A background job asks nothing: the terminal's answer would stop it.
        EXPECT_EQ(session.output().find("\x1b[6n"), std::string::npos);
        EXPECT_EQ(session.modes_now(), session.modes_before());
        EXPECT_EQ(session.terminal().pen_colours(), CellColours{});
    }
    EXPECT_EQ(read_file(dir / "REPORT.TXT"), "BBBB\r\nxBx\r\nno\r\n");
}

}  // namespace
}  // namespace chrsub::testing
