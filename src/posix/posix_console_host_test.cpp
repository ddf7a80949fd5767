// The console host on a real pseudo-terminal: each test runs the host in a
// child process whose terminal is emulated (libvterm), and the child writes
// what it saw to a file.
#include "posix/posix_console_host.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "posix/standard_streams.hpp"
#include "support/pty_session.hpp"
#include "support/real_files.hpp"

namespace chrsub::posix {
namespace {

using namespace std::chrono_literals;
using chrsub::testing::PtyOptions;
using chrsub::testing::PtySession;

// A file the child writes its findings to and the test reads back, in a
// directory of its own: other test runs on this machine use the same names.
class ChildReport {
public:
    explicit ChildReport(const std::string& name) : path_((directory_.path() / name).string()) {}
    // In the child.
    void write(const std::string& text) const {
        std::ofstream file(path_, std::ios::app);
        file << text;
    }
    std::string read() const {
        std::ifstream file(path_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Until the report starts with `text`; false when it has not after 10 s
    // (a bound against a hang, not a time the test counts on).
    bool wait_for(const std::string& text) const {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; !read().starts_with(text);) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    const std::string& path() const { return path_; }

private:
    testing::TempDirectory directory_;
    std::string path_;
};

// "row column", as a child reports where the host found the cursor.
std::string cursor_text(platform::CursorPosition cursor) {
    return std::to_string(cursor.row) + " " + std::to_string(cursor.column);
}

std::string key_text(platform::KeyEvent key) {
    return "(" + std::to_string(key.character) + "," + std::to_string(key.scan) + ")";
}

PosixConsoleOptions utf8_options() {
    PosixConsoleOptions options;
    options.utf8 = true;
    return options;
}

TEST(PosixConsoleHostTest, StartCursorIsAskedOfTheTerminalAndModesComeBack) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("start_cursor");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        platform::CursorPosition cursor = host.start_cursor();
        report.write(std::to_string(host.input_is_terminal()) + std::to_string(host.output_is_terminal()) + " " +
                     cursor_text(cursor) + " " +
                     std::to_string(host.in_foreground()));
        return 0;
    });
    options.terminal_preamble = "\x1b[7;12H";
    PtySession session(options);
    EXPECT_EQ(session.wait_exit().status, 0);
    EXPECT_EQ(report.read(), "11 7 12 1");
    EXPECT_EQ(session.modes_now(), session.modes_before()) << session.modes_now().describe();
}

TEST(PosixConsoleHostTest, StartCursorOnATallTerminalIsInTheModelsRows) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("start_cursor_tall");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        platform::CursorPosition cursor = host.start_cursor();
        report.write(cursor_text(cursor));
        return 0;
    });
    options.rows = 50;
    options.columns = 120;
    options.terminal_preamble = "\x1b[40;100H";
    PtySession session(options);
    session.wait_exit();
    // Model rows 1-25 are terminal rows 26-50; the column is cut to 80.
    EXPECT_EQ(report.read(), "15 80");
}

TEST(PosixConsoleHostTest, SilentTerminalGivesTheLastRowWithoutHanging) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("silent");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        auto start = std::chrono::steady_clock::now();
        platform::CursorPosition cursor = host.start_cursor();
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        report.write(cursor_text(cursor) + " " +
                     std::to_string(waited.count() < 2000));
        return 0;
    });
    options.answer_queries = false;
    options.terminal_preamble = "\x1b[7;12H";
    PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(report.read(), "25 1 1");
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST(PosixConsoleHostTest, BackgroundJobNeitherAsksNorStops) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("background");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        platform::CursorPosition cursor = host.start_cursor();
        host.flush_and_read_key();  // no prompt wait in the background
        host.put_back_display();
        report.write(cursor_text(cursor) + " " +
                     std::to_string(host.in_foreground()));
        return 0;
    });
    options.background = true;
    options.terminal_preamble = "\x1b[7;12H";
    PtySession session(options);
    testing::ExitResult result = session.wait_exit(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(report.read(), "25 1 0");
    EXPECT_EQ(session.output().find("\x1b[6n"), std::string::npos);
}

TEST(PosixConsoleHostTest, RedirectedInputAsksThroughTheControllingTerminal) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("redirected");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        platform::CursorPosition cursor = host.start_cursor();
        report.write(std::to_string(host.input_is_terminal()) + std::to_string(host.output_is_terminal()) + " " +
                     cursor_text(cursor));
        return 0;
    });
    options.stdin_file = "/dev/null";
    options.terminal_preamble = "\x1b[3;4H";
    PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(report.read(), "01 3 4");
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

TEST(PosixConsoleHostTest, KeysInKeyModeBecomePcKeysAndCtrlCIsAKey) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("keys");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        host.begin_key_wait();
        for (int count = 0; count < 8;) {
            if (auto key = host.take_key()) {
                // Each key as it comes, so the test sees when one was given.
                report.write(key_text(*key));
                ++count;
            } else {
                host.wait_for_key();
            }
        }
        host.end_key_wait();
        return 0;
    });
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_key_mode());
    session.send("\x1b[A");
    session.send("x");
    session.send("\x1b");
    // Nothing more comes until the host has given the ESC alone: only the
    // quiet after it can end it.
    ASSERT_TRUE(report.wait_for("(0,72)(120,0)(27,1)")) << report.read();
    session.send("\x03");
    // The same two keys as a terminal may send them: in one write.
    session.send("\x1b\x03");
    session.send("\x1b[1;5P");
    session.send("\r");
    testing::ExitResult result = session.wait_exit();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(report.read(), "(0,72)(120,0)(27,1)(3,0)(27,1)(3,0)(0,94)(13,0)");
    EXPECT_EQ(session.modes_now(), session.modes_before()) << session.modes_now().describe();
    // Nothing typed was echoed.
    EXPECT_EQ(session.terminal().row_text(1), "");
}

TEST(PosixConsoleHostTest, WaitingForAKeySleeps) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions options = testing::child_options([] {
        PosixConsoleHost host(utf8_options());
        host.begin_key_wait();
        while (!host.take_key()) host.wait_for_key();
        host.end_key_wait();
        return 0;
    });
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_key_mode());
    std::this_thread::sleep_for(700ms);
    session.send("k");
    testing::ExitResult result = session.wait_exit();
    EXPECT_EQ(result.status, 0);
    // A busy loop would have used the whole 0.7 s.
    EXPECT_LT(result.cpu_seconds, 0.3);
}

TEST(PosixConsoleHostTest, PromptKeyDiscardsTypedAheadAndReadsAWholeSequence) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("prompt_key");
    ChildReport typed("prompt_key_typed");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        // Keys are typed while the program is busy: it prompts only once the
        // terminal has them.
        if (!typed.wait_for("typed")) return 1;
        host.flush_and_read_key();
        report.write("read;");
        // Nothing is left: neither the typed-ahead keys nor the rest of the arrow.
        host.begin_key_wait();
        std::this_thread::sleep_for(100ms);
        while (auto key = host.take_key()) report.write(key_text(*key));
        host.end_key_wait();
        return 0;
    });
    PtySession session(options);
    session.send("abc");
    // Echoed: the terminal holds them for the program's next read.
    ASSERT_TRUE(session.wait_for_text("abc"));
    typed.write("typed");
    // Key mode comes with the discarding: what is typed from now on counts.
    ASSERT_TRUE(session.wait_for_key_mode());
    session.send("\x1b[B");
    testing::ExitResult result = session.wait_exit();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(report.read(), "read;");
    EXPECT_EQ(session.modes_now(), session.modes_before());
}

// The running count of a conversion: columns 15-24 of one row change, then
// present without `now`, a million times. With an interval no run reaches,
// only the first count and the forced last one are drawn.
TEST(PosixConsoleHostTest, CountsBetweenTwoBatchesAreNotDrawn) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions options = testing::child_options([] {
        PosixConsoleOptions console = utf8_options();
        console.batch_interval = std::chrono::hours(1);
        PosixConsoleHost host(console);
        host.start_cursor();
        platform::DisplayGrid grid;
        for (int count = 1; count <= 1'000'000; ++count) {
            std::string text = std::to_string(count);
            text.resize(10, ' ');
            for (int i = 0; i < 10; ++i) {
                grid.cells[4][14 + i] = platform::Cell{static_cast<std::uint8_t>(text[i]), 0x07};
                grid.dirty[4][14 + i] = true;
            }
            grid.cursor_row = 5;
            grid.cursor_column = 15 + static_cast<int>(std::to_string(count).size());
            grid.changed = true;
            host.present(grid, false);
        }
        host.present(grid, true);
        return 0;
    });
    PtySession session(options);
    testing::ExitResult result = session.wait_exit(60s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(session.terminal().row_text(5), std::string(14, ' ') + "1000000");
    EXPECT_EQ(session.terminal().cursor(), (testing::TerminalCursor{5, 22}));
    // The question and two drawings of a few cells are about 90 bytes; a
    // third drawing would pass 120, and a drawing per count sends 40 MB.
    EXPECT_LT(session.output().size(), 120u) << session.output().size() << " bytes";
}

// After a quick burst of presents the host looks at the clock only once in
// a while; when the calls then slow down, a held change is still drawn
// within the next 16 calls once the batch interval has passed, with no
// forced present; before the interval has passed it is held.
TEST(PosixConsoleHostTest, HeldChangeIsDrawnSoonAfterTheCallsSlowDown) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* what;
        std::chrono::nanoseconds interval;
        const char* first_row;
    };
    // The pause is a lower bound: a loaded machine only makes it longer.
    const std::chrono::milliseconds pause = 100ms;
    for (const Case& c : {Case{"interval shorter than the pause", 10ms, "Z"},
                          Case{"interval no run reaches", std::chrono::hours(1), "a"}}) {
        SCOPED_TRACE(c.what);
        PtyOptions options = testing::child_options([&] {
            PosixConsoleOptions console = utf8_options();
            console.batch_interval = c.interval;
            PosixConsoleHost host(console);
            host.start_cursor();
            platform::DisplayGrid grid;
            auto show = [&grid](char code) {
                grid.cells[0][0] = platform::Cell{static_cast<std::uint8_t>(code), 0x07};
                grid.dirty[0][0] = true;
                grid.changed = true;
            };
            for (int count = 0; count < 200'000; ++count) {
                show(static_cast<char>('a' + count % 26));
                host.present(grid, false);
            }
            show('Z');
            std::this_thread::sleep_for(pause);
            for (int call = 0; call < 16; ++call) host.present(grid, false);
            return 0;
        });
        PtySession session(options);
        EXPECT_EQ(session.wait_exit(60s).status, 0);
        EXPECT_EQ(session.terminal().row_text(1), c.first_row);
    }
}

TEST(PosixConsoleHostTest, ReportLandsBelowTheScreenAndTheCursorStaysAfterIt) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions options = testing::child_options([] {
        PosixConsoleHost host(utf8_options());
        host.start_cursor();
        platform::DisplayGrid grid;
        for (int i = 0; i < 5; ++i) {
            grid.cells[0][i] = platform::Cell{static_cast<std::uint8_t>("count"[i]), 0x0F};
            grid.dirty[0][i] = true;
        }
        grid.cursor_row = 1;
        grid.cursor_column = 6;
        grid.changed = true;
        host.present(grid, true);
        host.write_output("\r\nFile not found\r\n");
        host.flush_output();
        // The end sequence draws what is pending and puts the display back.
        host.present(grid, true);
        host.put_back_display();
        return 0;
    });
    options.terminal_preamble = "\x1b[1;1H";
    PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(session.terminal().row_text(1), "count");
    EXPECT_EQ(session.terminal().colours(1, 1).foreground, 15);
    EXPECT_EQ(session.terminal().row_text(2), "File not found");
    EXPECT_EQ(session.terminal().cursor(), (testing::TerminalCursor{3, 1}));
    EXPECT_TRUE(session.terminal().cursor_visible());
}

TEST(PosixConsoleHostTest, PutBackDisplayEndsAKeyWaitAndResetsColours) {
    CHRSUB_REQUIRE_VTERM();
    PtyOptions options = testing::child_options([] {
        PosixConsoleHost host(utf8_options());
        host.start_cursor();
        host.begin_key_wait();
        host.write_output("\x1b[31m\x1b[?25l");
        host.put_back_display();
        host.write_output("after");
        host.flush_output();
        return 0;
    });
    PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(session.modes_now(), session.modes_before()) << session.modes_now().describe();
    EXPECT_TRUE(session.terminal().cursor_visible());
    EXPECT_EQ(session.terminal().colours(1, 1), testing::CellColours{});
}

TEST(PosixConsoleHostTest, HeldBreakTakesEffectOnRelease) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("hold_break");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        host.hold_break(true);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGTERM);
        report.write("held;");
        host.hold_break(false);
        report.write("not reached");
        return 0;
    });
    PtySession session(options);
    testing::ExitResult result = session.wait_exit();
    EXPECT_FALSE(result.exited);
    EXPECT_TRUE(result.signal == SIGINT || result.signal == SIGTERM) << result.signal;
    EXPECT_EQ(report.read(), "held;");
}

TEST(PosixConsoleHostTest, ReadsStandardInputByteByByteToItsEnd) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport input("input_bytes");
    input.write(std::string("a\0\xff", 3));
    ChildReport report("read_bytes");
    PtyOptions options = testing::child_options([&] {
        PosixConsoleHost host(utf8_options());
        std::string got;
        char byte;
        while (host.read_input_byte(byte)) got += std::to_string(static_cast<unsigned char>(byte)) + " ";
        report.write(got + "end " + std::to_string(host.input_is_terminal()));
        return 0;
    });
    options.stdin_file = input.path();
    PtySession session(options);
    session.wait_exit();
    EXPECT_EQ(report.read(), "97 0 255 end 0");
}

TEST(PosixConsoleHostTest, ClosedStreamsOpenOnDevNullAndBrokenPipesAreIgnored) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport report("streams");
    PtyOptions options = testing::child_options([&] {
        close(0);
        close(2);
        prepare_standard_streams();
        struct stat null_device {}, zero {}, two {};
        stat("/dev/null", &null_device);
        fstat(0, &zero);
        fstat(2, &two);
        report.write(std::to_string(zero.st_rdev == null_device.st_rdev) +
                     std::to_string(two.st_rdev == null_device.st_rdev) + " ");

        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return 1;
        close(pipe_ends[0]);
        PosixConsoleOptions to_pipe;
        to_pipe.output_fd = pipe_ends[1];
        {
            PosixConsoleHost host(to_pipe);
            host.write_output(std::string(100000, 'x'));
            host.flush_output();
        }
        report.write("survived");
        return 0;
    });
    PtySession session(options);
    testing::ExitResult result = session.wait_exit();
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(report.read(), "11 survived");
}

TEST(PosixConsoleHostTest, StreamOutputKeepsItsOrderAndReachesTheFile) {
    CHRSUB_REQUIRE_VTERM();
    ChildReport output("stream_output");
    PtyOptions options = testing::child_options([] {
        PosixConsoleHost host;
        std::string expected;
        for (int i = 0; i < 20000; ++i) host.write_output(std::to_string(i) + "\r\n");
        return host.output_is_terminal() ? 1 : 0;
    });
    options.stdout_file = output.path();
    PtySession session(options);
    EXPECT_EQ(session.wait_exit().status, 0);
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += std::to_string(i) + "\r\n";
    // The destructor wrote what was still held.
    EXPECT_EQ(output.read(), expected);
}

// The child's environment is the test's own; each case sets what it needs.
void set_environment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

TEST(PosixConsoleHostTest, TheDisplayOnlyOnATerminalThatCanShowIt) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::optional<std::string> term;  // the child's TERM
        std::optional<std::string> type;  // the option; unset: TERM
        int rows, columns;
        bool to_file;
        bool display;
    };
    const Case cases[] = {
        {"xterm 80 x 25", "xterm", {}, 25, 80, false, true},
        {"xterm 80 x 24", "xterm", {}, 24, 80, false, true},
        {"xterm 120 x 40", "xterm", {}, 40, 120, false, true},
        {"TERM=dumb", "dumb", {}, 25, 80, false, false},
        {"TERM unset", {}, {}, 25, 80, false, false},
        {"TERM empty", "", {}, 25, 80, false, false},
        {"60 x 20", "xterm", {}, 20, 60, false, false},
        {"79 columns", "xterm", {}, 25, 79, false, false},
        {"23 rows", "xterm", {}, 23, 80, false, false},
        {"the option over TERM", "dumb", "xterm", 25, 80, false, true},
        {"output to a file", "xterm", {}, 25, 80, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildReport report("display_possible");
        ChildReport output("display_possible_output");
        PtyOptions options = testing::child_options([&] {
            set_environment("TERM", c.term);
            PosixConsoleOptions host_options;
            host_options.terminal_type = c.type;
            PosixConsoleHost host(host_options);
            report.write(std::to_string(host.input_is_terminal()) + std::to_string(host.output_is_terminal()) +
                         std::to_string(host.display_possible()));
            return 0;
        });
        options.rows = c.rows;
        options.columns = c.columns;
        if (c.to_file) options.stdout_file = output.path();
        PtySession session(options);
        EXPECT_EQ(session.wait_exit().status, 0);
        EXPECT_EQ(report.read(), std::string("1") + (c.to_file ? "0" : "1") + (c.display ? "1" : "0"));
    }
}

// NO_COLOR set and not empty: the cells in the terminal's own colours.
TEST(PosixConsoleHostTest, NoColorDrawsTheSameCellsInTheTerminalsColours) {
    CHRSUB_REQUIRE_VTERM();
    struct Case {
        const char* name;
        std::optional<std::string> no_color;
        std::optional<bool> colour;
        bool coloured;
    };
    const Case cases[] = {
        {"NO_COLOR unset", {}, {}, true},
        {"NO_COLOR=1", "1", {}, false},
        {"NO_COLOR empty", "", {}, true},
        {"the option over NO_COLOR", "1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions options = testing::child_options([&] {
            set_environment("NO_COLOR", c.no_color);
            PosixConsoleOptions host_options = utf8_options();
            host_options.colour = c.colour;
            PosixConsoleHost host(host_options);
            host.start_cursor();
            platform::DisplayGrid grid;
            const std::string text = "Hi";
            for (int column = 1; column <= 2; ++column) {
                grid.cells[2][column - 1] = platform::Cell{static_cast<std::uint8_t>(text[column - 1]), 0x1F};
                grid.dirty[2][column - 1] = true;
            }
            grid.cursor_row = 3;
            grid.cursor_column = 3;
            grid.changed = true;
            host.present(grid, true);
            host.put_back_display();
            return 0;
        });
        PtySession session(options);
        EXPECT_EQ(session.wait_exit().status, 0);
        const testing::VirtualTerminal& terminal = session.terminal();
        EXPECT_EQ(terminal.row_text(3), "Hi");
        EXPECT_EQ(terminal.cursor(), (testing::TerminalCursor{3, 3}));
        const testing::CellColours colours = terminal.colours(3, 1);
        if (c.coloured) {
            EXPECT_EQ(colours.foreground, 15);
            EXPECT_EQ(colours.background, 4);
        } else {
            EXPECT_EQ(colours, testing::CellColours{});
        }
    }
}

// Sets the process's time zone for one test and puts the old one back.
class TimeZoneForTest {
public:
    explicit TimeZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneForTest() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr int hundredths_per_day = 24 * 60 * 60 * 100;

// Hundredths of a second since local midnight, as the C library reckons it.
int library_time_of_day() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100 + static_cast<int>(now.tv_nsec / 10'000'000);
}

std::string time_of_day_text(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", hundredths / 360000, hundredths / 6000 % 60,
                  hundredths / 100 % 60, hundredths % 100);
    return text;
}

TEST(PosixConsoleHostTest, LocalTimeIsTheClocksTimeOfDay) {
    // A zone a quarter hour off any whole-hour one, so a clock that gives
    // universal time, or drops the zone's minutes, is far from the truth.
    TimeZoneForTest zone("CHR-5:45");
    PosixConsoleHost host;
    // More than one reading, apart, so that a clock stuck at its first fails too.
    for (int round = 0; round < 3; ++round) {
        int before = library_time_of_day();
        platform::LocalTime time = host.local_time();
        int after = library_time_of_day();
        ASSERT_GE(time.hours, 0);
        ASSERT_LE(time.hours, 23);
        ASSERT_GE(time.minutes, 0);
        ASSERT_LE(time.minutes, 59);
        ASSERT_GE(time.seconds, 0);
        ASSERT_LE(time.seconds, 59);
        ASSERT_GE(time.hundredths, 0);
        ASSERT_LE(time.hundredths, 99);
        int got = ((time.hours * 60 + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
        // Measured from a hundredth before `before`, since a coarse clock may
        // lag the precise one by a tick; modulo a day, so that a call across
        // midnight still fits.
        int earliest = before - 1;
        int since_earliest = (got - earliest + hundredths_per_day) % hundredths_per_day;
        int span = (after - earliest + hundredths_per_day) % hundredths_per_day;
        EXPECT_LE(since_earliest, span) << time_of_day_text(got) << " is not between " << time_of_day_text(before)
                                        << " and " << time_of_day_text(after);
        std::this_thread::sleep_for(30ms);
    }
}

}  // namespace
}  // namespace chrsub::posix
