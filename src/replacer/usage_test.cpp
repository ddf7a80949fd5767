/*
 * Runs the program against fake files and a fake console, then checks what `--version` and
 * `--help` left in them, both redirected and on a terminal.
 */
#include "replacer/usage.hpp"

#include <gtest/gtest.h>

#include "replacer/program.hpp"
#include "support/fake_console_host.hpp"
#include "support/fake_file_host.hpp"

namespace chrsub::replacer {
namespace {

struct FakeRun {
    testing::FakeFileHost files;
    testing::FakeConsoleHost console;
    // Stays -1 until run_chrsub returns, so it cannot pass for the 0 that the tests expect.
    int exit_status = -1;

    FakeRun(bool on_terminal, const std::vector<std::string>& arguments) {
        console.input_terminal = on_terminal;
        console.output_terminal = on_terminal;
        exit_status = run_chrsub({files, console}, arguments);
    }
};

TEST(VersionOption, WritesItsLineAloneAndLeavesTheDisplayAlone) {
    for (bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "on a terminal" : "redirected");
        FakeRun run(on_terminal, {"--version"});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.console.output, "chrsub 1.0\n");
        // The list must match exactly: a second flush, such as the one that ends run_program,
        // would fail here.
        EXPECT_EQ(run.console.events, (std::vector<std::string>{"write", "flush"}));
        EXPECT_EQ(run.files.names("/work"), (std::vector<std::string>{}));
    }
}

TEST(HelpOption, ShowsWhatNoArgumentShows) {
    for (bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "on a terminal" : "redirected");
        FakeRun help(on_terminal, {"--help"});
        FakeRun none(on_terminal, {});
        EXPECT_EQ(help.exit_status, 0);
        // Compared with a run without arguments, not with fixed text, so rewording usage_lines
        // needs no change here.
        EXPECT_EQ(help.console.output, none.console.output);
        EXPECT_EQ(help.console.events, none.console.events);
        EXPECT_EQ(help.console.shown.cells, none.console.shown.cells);
    }
}

}  // namespace
}  // namespace chrsub::replacer
