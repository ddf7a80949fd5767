// The conversion run on a real pseudo-terminal: the header, the count in its
// column, the finish line and their colours as the terminal shows them, and
// a run-time error in the middle of the run with its prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "support/program_runner.hpp"
#include "support/pty_session.hpp"

namespace chrsub::testing {
namespace {

namespace fs = std::filesystem;

constexpr int bright_white = 15;
constexpr int light_grey = 7;

struct ConversionTerminalTest : ::testing::Test {
    TempDirectory dir;

    PtyOptions options(std::vector<std::string> arguments) {
        PtyOptions result = program_options(CHRSUB_BINARY, std::move(arguments));
        result.working_directory = dir.path().string();
        return result;
    }
    // The terminal's rows 1 to `rows`, times and report addresses masked.
    static std::vector<std::string> masked_rows(const VirtualTerminal& terminal, int rows) {
        std::vector<std::string> result;
        for (int row = 1; row <= rows; ++row) result.push_back(mask_times(terminal.row_text(row)));
        return result;
    }
    std::vector<std::string> names() const { return names_in(dir.path()); }

    // `chrsub REPORT.TXT 65 66` on a file of three lines, run to its end.
    std::unique_ptr<PtySession> convert_three_lines(PtyOptions run) {
        write_file(dir / "REPORT.TXT", three_lines);
        auto session = std::make_unique<PtySession>(std::move(run));
        ExitResult result = session->wait_exit(10s);
        EXPECT_FALSE(result.timed_out) << session->terminal().screen_text();
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0);
        return session;
    }
    PtyOptions three_line_run() { return options({"REPORT.TXT", "65", "66"}); }

    static constexpr const char* three_lines = "ABBA\r\nxAx\r\nno\r\n";
    // What that run leaves on rows 1-7, times masked.
    const std::vector<std::string> three_line_rows{
        "CHRSUB Kwikbyte code replacer",
        "Replacing A with B in REPORT.TXT, creating REPORT.OLD",
        "Hit [Ctrl]+[Break] to terminate",
        "Starting time: HH:MM:SS",
        "   Processing: 3",
        "  Finish time: HH:MM:SS",
        "",
    };
    void empty_directory() const {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    }
};

// A time of day as the header shows it; its seconds since midnight.
int seconds_of(const std::string& row, const std::string& label) {
    std::smatch match;
    const std::regex time(label + "([0-2][0-9]):([0-5][0-9]):([0-5][0-9])$");
    if (!std::regex_match(row, match, time)) return -1;
    int hours = std::stoi(match[1]);
    return hours < 24 ? hours * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]) : -1;
}

TEST_F(ConversionTerminalTest, ThreeLineFileHeaderCountAndFinish) {
    CHRSUB_REQUIRE_VTERM();
    auto session = convert_three_lines(three_line_run());
    ASSERT_FALSE(HasFailure());

    const VirtualTerminal& terminal = session->terminal();
    std::vector<std::string> rows = three_line_rows;
    rows.push_back("");
    EXPECT_EQ(masked_rows(terminal, 8), rows)
        << terminal.screen_text();
    // The count's sign blank falls on the label's closing blank.
    EXPECT_EQ(terminal.code_point(5, 15), U' ');
    EXPECT_EQ(terminal.code_point(5, 16), U'3');
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{7, 1}));

    int start = seconds_of(terminal.row_text(4), "Starting time: ");
    int finish = seconds_of(terminal.row_text(6), "  Finish time: ");
    ASSERT_GE(start, 0) << terminal.row_text(4);
    ASSERT_GE(finish, 0) << terminal.row_text(6);
    // A run of a few milliseconds; past midnight the finish starts again at 0.
    EXPECT_LE((finish - start + 86400) % 86400, 5);

    for (int column = 1; column <= 7; ++column) {
        EXPECT_EQ(terminal.colours(1, column).foreground, bright_white) << "CHRSUB, column " << column;
    }
    for (int column = 8; column <= 30; ++column) {
        EXPECT_EQ(terminal.colours(1, column).foreground, light_grey) << "Kwikbyte..., column " << column;
    }
    // Every cell written: rows 2-6 up to the end of their text.
    for (int row = 2; row <= 6; ++row) {
        for (int column = 1; column <= 17; ++column) {
            EXPECT_EQ(terminal.colours(row, column).foreground, light_grey) << row << "," << column;
        }
    }
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(terminal.colours(row, 2).background, 0) << row;

    EXPECT_EQ(read_file(dir / "REPORT.TXT"), "BBBB\r\nxBx\r\nno\r\n");
    EXPECT_EQ(read_file(dir / "REPORT.OLD"), three_lines);
    EXPECT_EQ(names(), (std::vector<std::string>{"REPORT.OLD", "REPORT.TXT"}));
    EXPECT_EQ(session->modes_now(), session->modes_before())
        << session->modes_now().describe() << "\nbefore: " << session->modes_before().describe();
    EXPECT_EQ(session->terminal().pen_colours(), CellColours{}) << "the colours were not put back";
}

TEST_F(ConversionTerminalTest, HeaderShapesOnTheDisplay) {
    CHRSUB_REQUIRE_VTERM();
    const std::string long_base(56, 'N');
    struct Case {
        const char* name;
        std::string file;  // the file's host name
        std::string content;
        std::vector<std::string> arguments;
        std::vector<std::string> rows;  // from row 1, times masked
        std::string converted;
    };
    const Case cases[] = {
        {"an empty file shows no count", "E.TXT", "", {"e.txt", "65"},
         {"CHRSUB Kwikbyte code replacer", "Replacing A with NOTHING in E.TXT, creating E.OLD",
          "Hit [Ctrl]+[Break] to terminate", "Starting time: HH:MM:SS", "   Processing:",
          "  Finish time: HH:MM:SS", ""},
         ""},
        // Each piece that does not fit in the rest of the row starts the next one.
        {"a long name moves to the next row whole", long_base + ".TXT", "A\r\n",
         {long_base + ".TXT", "65", "66"},
         {"CHRSUB Kwikbyte code replacer", "Replacing A with B in", long_base + ".TXT, creating",
          long_base + ".OLD", "Hit [Ctrl]+[Break] to terminate", "Starting time: HH:MM:SS",
          "   Processing: 1", "  Finish time: HH:MM:SS", ""},
         "B\r\n"},
        // Bytes of a host name beyond ASCII are code page 437 glyphs; 9Bh (a
        // terminal's CSI) never reaches the terminal raw.
        {"bytes beyond ASCII in the name show as glyphs", "A\x9b" "2J\x82.TXT", "A\r\n",
         {"a\x9b" "2J\x82.txt", "65", "66"},
         {"CHRSUB Kwikbyte code replacer", "Replacing A with B in A\u00A2" "2J\u00E9.TXT, creating A\u00A2" "2J\u00E9.OLD",
          "Hit [Ctrl]+[Break] to terminate", "Starting time: HH:MM:SS", "   Processing: 1",
          "  Finish time: HH:MM:SS", ""},
         "B\r\n"},
        // Code 12 as the old character clears the screen, the bottom line included.
        {"a form feed in the header clears the screen", "F.TXT", "a\x0c\r\n", {"F.TXT", "12", "66"},
         {" with B in F.TXT, creating F.OLD", "Hit [Ctrl]+[Break] to terminate", "Starting time: HH:MM:SS",
          "   Processing: 1", "  Finish time: HH:MM:SS", ""},
         "aB\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.file, c.content);
        PtyOptions run = options(c.arguments);
        run.terminal_preamble = "\x1b[25;1Hbottom line\x1b[H";
        PtySession session(run);
        ExitResult result = session.wait_exit(10s);
        ASSERT_FALSE(result.timed_out) << session.terminal().screen_text();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(masked_rows(session.terminal(), static_cast<int>(c.rows.size())), c.rows)
            << session.terminal().screen_text();
        EXPECT_EQ(session.terminal().row_text(25), c.arguments[1] == "12" ? "" : "bottom line");
        EXPECT_EQ(read_file(dir / c.file), c.converted);
        // The header's characters act on the model; none reaches the terminal raw.
        EXPECT_EQ(session.output().find('\x0c'), std::string::npos);
        fs::remove(dir / c.file);
        fs::remove(dir / fs::path(c.file).replace_extension(".OLD"));
    }
}

TEST_F(ConversionTerminalTest, TwelveLinesEndWithTheCountTwelve) {
    CHRSUB_REQUIRE_VTERM();
    std::string content;
    for (int line = 1; line <= 12; ++line) content += "a\r\n";
    write_file(dir / "T.TXT", content);
    PtySession session(options({"T.TXT", "97", "98"}));
    ASSERT_EQ(session.wait_exit(10s).status, 0);
    EXPECT_EQ(session.terminal().row_text(5), "   Processing: 12") << session.terminal().screen_text();
    EXPECT_EQ(mask_times(session.terminal().row_text(6)), "  Finish time: HH:MM:SS");
}

TEST_F(ConversionTerminalTest, BellInTheHeaderSoundsTheTerminalsBell) {
    CHRSUB_REQUIRE_VTERM();
    write_file(dir / "F.TXT", "a\x07" "b\r\n");
    PtySession session(options({"F.TXT", "7", "32"}));
    ASSERT_EQ(session.wait_exit(10s).status, 0);
    EXPECT_EQ(session.terminal().bells(), 1);
    // The bell moves nothing: " with " follows "Replacing " at once.
    EXPECT_EQ(session.terminal().row_text(2), "Replacing  with   in F.TXT, creating F.OLD");
    EXPECT_EQ(read_file(dir / "F.TXT"), "a b\r\n");
}

TEST_F(ConversionTerminalTest, RunTimeErrorInTheRunReportsBelowTheCountAndPrompts) {
    CHRSUB_REQUIRE_VTERM();
    const std::string content = "ok\r\n" + std::string(32767, 'x') + "\r\n";
    write_file(dir / "LONG.TXT", content);
    PtySession session(options({"LONG.TXT", "120", "121"}));
    ASSERT_TRUE(session.wait_for_text("Hit any key to return to system", 10s)) << session.terminal().screen_text();
    ASSERT_TRUE(session.wait_for_key_mode(5s));
    const VirtualTerminal& terminal = session.terminal();
    EXPECT_EQ(masked_rows(terminal, 9), (std::vector<std::string>{
                                            "CHRSUB Kwikbyte code replacer",
                                            "Replacing x with y in LONG.TXT, creating LONG.OLD",
                                            "Hit [Ctrl]+[Break] to terminate",
                                            "Starting time: HH:MM:SS",
                                            "   Processing: 1",
                                            "Illegal function call in module CHRSUB   at address XXXX:XXXX",
                                            "",
                                            "Hit any key to return to system",
                                            "",
                                        }))
        << terminal.screen_text();
    session.settle(300ms, 2s);
    ASSERT_TRUE(session.running()) << "the prompt did not wait";
    session.send(" ");
    ExitResult result = session.wait_exit(5s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(read_file(dir / "LONG.TXT"), content);
    EXPECT_EQ(read_file(dir / "temp"), "ok\r\n");
    EXPECT_FALSE(fs::exists(dir / "LONG.OLD"));
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

// On a terminal that cannot show the display the run writes what it writes
// to a file, byte for byte; an error there is still followed by the prompt,
// which waits for a key from the terminal.
TEST_F(ConversionTerminalTest, ATerminalThatCannotShowTheDisplayGetsTheStream) {
    CHRSUB_REQUIRE_VTERM();
    const std::string long_content = "ok\r\n" + std::string(32767, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        int rows, columns;
        std::string content;
        std::vector<std::string> arguments;
        int status;
        std::string converted;  // the file's content afterwards
    };
    const Case cases[] = {
        {"TERM=dumb", environment_with("TERM", {"TERM=dumb"}), 25, 80, "ABBA\r\nxAx\r\n",
         {"REPORT.TXT", "65", "66"}, 0, "BBBB\r\nxBx\r\n"},
        {"60 x 20", default_environment(), 20, 60, "ABBA\r\nxAx\r\n", {"REPORT.TXT", "65", "66"}, 0,
         "BBBB\r\nxBx\r\n"},
        {"an error on TERM=dumb", environment_with("TERM", {"TERM=dumb"}), 25, 80, long_content,
         {"REPORT.TXT", "120", "121"}, 5, long_content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "REPORT.TXT", c.content);
        ProgramRun to_file = run_chrsub_program(c.arguments, in_directory(dir.path()));
        ASSERT_EQ(to_file.exit_status, c.status);
        empty_directory();

        write_file(dir / "REPORT.TXT", c.content);
        PtyOptions run = options(c.arguments);
        run.environment = c.environment;
        run.rows = c.rows;
        run.columns = c.columns;
        PtySession session(run);
        std::string written = to_file.output;
        if (c.status != 0) {
            constexpr std::string_view prompt = "Hit any key to return to system";
            ASSERT_TRUE(session.wait_for_text(prompt, 10s)) << session.output();
            ASSERT_TRUE(session.wait_for_key_mode(5s)) << "the prompt does not wait for a key";
            session.settle(300ms, 2s);
            ASSERT_TRUE(session.running()) << "the prompt did not wait";
            written += "\r\n" + std::string(prompt);
            EXPECT_EQ(mask_times(session.output()), mask_times(as_the_terminal_passes(written, session.modes_before())));
            session.send(" ");
            written += "\r\n";
        }
        ExitResult result = session.wait_exit(10s);
        ASSERT_FALSE(result.timed_out) << session.output();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(mask_times(session.output()), mask_times(as_the_terminal_passes(written, session.modes_before())));
        EXPECT_EQ(session.output().find("\x1b"), std::string::npos) << "an escape sequence reached the terminal";
        EXPECT_EQ(read_file(dir / "REPORT.TXT"), c.converted);
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir / "REPORT.OLD"), c.content);
            EXPECT_EQ(names(), (std::vector<std::string>{"REPORT.OLD", "REPORT.TXT"}));
        } else {
            EXPECT_EQ(read_file(dir / "temp"), "ok\r\n");
            EXPECT_EQ(names(), (std::vector<std::string>{"REPORT.TXT", "temp"}));
        }
        EXPECT_EQ(session.modes_now(), session.modes_before());
        empty_directory();
    }
}

// A terminal that stops reading (a slow remote session) while the stream
// holds far more than the pseudo-terminal can: the program waits in its
// writes, for longer than the second a non-blocking output gets, and then
// every byte arrives, in order.
TEST_F(ConversionTerminalTest, ATerminalThatStopsReadingGetsTheWholeStreamLater) {
    CHRSUB_REQUIRE_VTERM();
    constexpr auto stall = 1500ms;
    std::string content;
    for (int line = 0; line < 200'000; ++line) content += "a\tb\r\n";
    write_file(dir / "DATA.TXT", content);
    ProgramRun to_file = run_chrsub_program({"DATA.TXT", "9", "32"}, in_directory(dir.path()));
    ASSERT_EQ(to_file.exit_status, 0);
    ASSERT_GT(to_file.output.size(), 1'000'000u) << "too little to fill the pseudo-terminal";
    empty_directory();

    write_file(dir / "DATA.TXT", content);
    PtyOptions run = options({"DATA.TXT", "9", "32"});
    run.environment = environment_with("TERM", {"TERM=dumb"});
    PtySession session(run);
    std::this_thread::sleep_for(stall);
    ExitResult result = session.wait_exit(30s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    const std::string passed = as_the_terminal_passes(to_file.output, session.modes_before());
    EXPECT_TRUE(mask_times(session.output()) == mask_times(passed))
        << "the terminal got " << session.output().size() << " bytes of " << to_file.output.size();
    EXPECT_EQ(names(), (std::vector<std::string>{"DATA.OLD", "DATA.TXT"}));
}

// NO_COLOR=1: the header and the count in their cells, all in the terminal's
// own colours.
TEST_F(ConversionTerminalTest, NoColorGivesTheSameRowsInTheTerminalsColours) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions run = three_line_run();
    run.environment = environment_with("NO_COLOR", {"NO_COLOR=1"});
    auto session = convert_three_lines(std::move(run));
    ASSERT_FALSE(HasFailure());
    const VirtualTerminal& terminal = session->terminal();
    EXPECT_EQ(masked_rows(terminal, 7), three_line_rows)
        << terminal.screen_text();
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{7, 1}));
    for (int row = 1; row <= 6; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(terminal.colours(row, column), CellColours{}) << row << "," << column;
        }
    }
    EXPECT_EQ(read_file(dir / "REPORT.TXT"), "BBBB\r\nxBx\r\nno\r\n");
}

}  // namespace
}  // namespace chrsub::testing
