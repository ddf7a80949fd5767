#include "runtime/end_sequence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_console_host.hpp"

namespace chrsub::runtime {
namespace {

struct EndFixture : ::testing::Test {
    testing::FakeConsoleHost console;
    std::vector<std::string> order;
    int close_failures_left = 0;

    EndSteps steps() {
        return EndSteps{
            [this] { order.push_back("pending output"); },
            [this] {
                order.push_back("close");
                if (close_failures_left > 0) {
                    --close_failures_left;
                    raise_run_error(61);
                }
            },
            [this] { order.push_back("put back"); },
        };
    }

    int run(const ConsoleFlags& flags, const std::function<void()>& flow) {
        return run_program(console, flags, steps(), flow);
    }
};

const ConsoleFlags both_console{true, true};
const ConsoleFlags redirected{false, false};

TEST_F(EndFixture, NormalEndRunsTheStepsInOrderWithoutPrompt) {
    EXPECT_EQ(run(both_console, [] { end_program(0); }), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"close", "pending output", "put back"}));
    EXPECT_EQ(console.output, "");
    EXPECT_EQ(console.flush_and_read_key_calls, 0);
}

TEST_F(EndFixture, ExitStatusMayDifferFromTheNumber) {
    EXPECT_EQ(run(redirected, [] { end_program(0, 1); }), 1);
}

TEST_F(EndFixture, RunErrorIsReportedAfterPendingOutputThenFilesClosed) {
    int status = run(redirected, [] { raise_run_error(53); });
    EXPECT_EQ(status, 53);
    EXPECT_EQ(order, (std::vector<std::string>{"pending output", "close", "pending output", "put back"}));
    EXPECT_EQ(console.output.rfind("\r\nFile not found in module CHRSUB   at address ", 0), 0u);
    EXPECT_EQ(console.output.substr(console.output.size() - 2), "\r\n");
    EXPECT_EQ(console.flush_and_read_key_calls, 0);
}

TEST_F(EndFixture, FailingCloseIsReportedAgainAndTheClosingRestarts) {
    close_failures_left = 1;
    int status = run(redirected, [] { raise_run_error(5); });
    EXPECT_EQ(status, 61);
    EXPECT_EQ(order, (std::vector<std::string>{"pending output", "close", "pending output", "close",
                                               "pending output", "put back"}));
    std::string first = "\r\nIllegal function call in module CHRSUB   at address ";
    EXPECT_EQ(console.output.rfind(first, 0), 0u);
    EXPECT_NE(console.output.find("\r\nDisk full in module CHRSUB   at address "), std::string::npos);
}

TEST_F(EndFixture, PromptOnlyWithBothStreamsOnTheConsoleInTheForeground) {
    struct Case {
        ConsoleFlags flags;
        bool foreground;
        bool prompt;
    };
    const Case cases[] = {
        {{true, true}, true, true},
        {{true, false}, true, false},
        {{false, true}, true, false},
        {{true, true}, false, false},
    };
    for (const Case& c : cases) {
        testing::FakeConsoleHost host;
        host.foreground = c.foreground;
        run_program(host, c.flags, EndSteps{}, [] { raise_run_error(70); });
        EXPECT_EQ(host.flush_and_read_key_calls, c.prompt ? 1 : 0);
        bool shown = host.output.find("\r\n\r\nHit any key to return to system\r\n") != std::string::npos;
        EXPECT_EQ(shown, c.prompt);
    }
}

TEST_F(EndFixture, NoPromptAfterANormalEndOnTheConsole) {
    run(both_console, [] { end_program(0); });
    EXPECT_EQ(console.flush_and_read_key_calls, 0);
}

TEST_F(EndFixture, PromptComesOnceForTheLastReport) {
    close_failures_left = 2;
    console.foreground = true;
    EXPECT_EQ(run(both_console, [] { raise_run_error(57); }), 61);
    EXPECT_EQ(console.flush_and_read_key_calls, 1);
}

}  // namespace
}  // namespace chrsub::runtime
