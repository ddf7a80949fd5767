/*
 * Runs the whole program through run_chrsub on fake file and console hosts, once for each mix of
 * terminal and redirected streams. One test shows the code chart and checks whether it goes to the
 * display or out as plain bytes, and where the key press is read from. The other makes a
 * conversion fail partway and checks when the closing prompt appears. Each case gets fresh fakes,
 * so no counts or leftover input carry over.
 */
#include "replacer/program.hpp"

#include <gtest/gtest.h>

#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"

namespace chrsub::replacer {
namespace {

struct Streams {
    bool input_terminal;
    bool output_terminal;
    bool terminal_shows_display;
};

void set_streams(testing::FakeConsoleHost& console, Streams streams) {
    console.input_terminal = streams.input_terminal;
    console.output_terminal = streams.output_terminal;
    console.terminal_shows_display = streams.terminal_shows_display;
}

// A terminal that cannot show the display gets the stream that a file gets,
// byte for byte; its keys still come from the terminal, in key mode.
TEST(StartUp, TheDisplayOnlyWhereTheTerminalCanShowIt) {
    struct Case {
        const char* name;
        Streams streams;
        bool display;
    };
    const Case cases[] = {
        {"a terminal that shows it", {true, true, true}, true},
        {"a terminal that cannot show it", {true, true, false}, false},
        {"that terminal with standard input from a file", {false, true, false}, false},
        {"output to a file", {true, false, true}, false},
    };
    // The expected bytes come from a run on the fake console as it is first made, given one input
    // byte for the chart's key wait.
    testing::FakeFileHost reference_files;
    testing::FakeConsoleHost reference;
    reference.input_bytes = {'x'};
    ASSERT_EQ(run_chrsub({reference_files, reference}, {"C"}), 0);
    // Guards the comparisons below: an empty or cut-off reference would otherwise let equally
    // short output pass.
    ASSERT_NE(reference.output.find("255 "), std::string::npos);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeFileHost files;
        testing::FakeConsoleHost console;
        set_streams(console, c.streams);
        // Both sources hold one key, so what is left after the run tells which was read. With
        // input from a file, the byte is gone and the terminal's key remains.
        console.keys = {{'x', 0}};
        console.input_bytes = {'x'};
        EXPECT_EQ(run_chrsub({files, console}, {"C"}), 0);
        if (c.display) {
            EXPECT_GT(console.present_calls, 0);
            EXPECT_EQ(console.output, "");
            EXPECT_EQ(console.put_back_calls, 1);
        } else {
            EXPECT_EQ(console.present_calls, 0);
            EXPECT_EQ(console.output, reference.output);
            EXPECT_EQ(console.put_back_calls, 0);
        }
        // The key: from the terminal in key mode, or the byte of standard input.
        const bool from_terminal = c.streams.input_terminal;
        EXPECT_EQ(console.key_waits_begun, from_terminal ? 1 : 0);
        EXPECT_EQ(console.keys.empty(), from_terminal);
        EXPECT_EQ(console.input_bytes.empty(), !from_terminal);
    }
}

// The prompt after an error goes with both streams on the terminal, whether
// or not the terminal shows the display.
TEST(StartUp, ThePromptAfterAnErrorOnATerminalWithoutTheDisplay) {
    struct Case {
        const char* name;
        Streams streams;
        bool prompt;
    };
    const Case cases[] = {
        {"a terminal that shows the display", {true, true, true}, true},
        {"a terminal that cannot show it", {true, true, false}, true},
        {"standard input from a file", {false, true, false}, false},
        {"output to a file", {true, false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeFileHost files;
        // 120 is the code of 'x', so the old code matches the whole second line. The short first
        // line is there to be counted before the error strikes.
        files.add_file("/work/long.txt", "ok\r\n" + std::string(32767, 'x') + "\r\n");
        testing::FakeConsoleHost console;
        set_streams(console, c.streams);
        EXPECT_EQ(run_chrsub({files, console}, {"LONG.TXT", "120", "121"}), runtime::number_of(runtime::ErrorNumber::illegal_function_call));
        EXPECT_EQ(console.flush_and_read_key_calls, c.prompt ? 1 : 0);
        const bool prompt_written = console.output.find("Hit any key to return to system") != std::string::npos;
        EXPECT_EQ(prompt_written, c.prompt);
        // Skips only the first case, where progress goes to the display instead of the output
        // stream.
        if (!c.streams.terminal_shows_display || !c.streams.output_terminal) {
            EXPECT_NE(console.output.find("   Processing:  1 \r\nIllegal function call in module CHRSUB"),
                      std::string::npos)
                << console.output;
        }
    }
}

}  // namespace
}  // namespace chrsub::replacer
