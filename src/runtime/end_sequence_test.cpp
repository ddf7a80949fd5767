/*
 * Drives run_program with end steps that write their names into a list and with a fake console
 * that keeps what is written to it. EndRun holds both, along with counters that make the next
 * steps fail; a test sets the counters, calls run with a flow, then compares the exit status, the
 * order and the output. The flow ends by returning, through end_program or with an error. The
 * tests with a table build a fresh EndRun or host for each row, so that nothing recorded in one
 * row reaches the next.
 */
#include "runtime/end_sequence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_console_host.hpp"

namespace chrsub::runtime {
namespace {

// The end steps, recording their order; some fail as set.
struct EndRun {
    testing::FakeConsoleHost console;
    // Each step pushes its name before it can fail, so a closing that throws is in the list too.
    std::vector<std::string> order;
    // How many of the next closings raise disk_full. With 1, the first closing fails and the
    // restarted one gets through.
    int close_failures_left = 0;
    // The next pending output, and the next closing, that find no memory.
    int pending_output_without_memory = 0;
    int close_without_memory = 0;

    // The lambdas capture `this`: the steps record and count down in this object, which must stay
    // in place until the run is over.
    EndSteps steps() {
        // Filled by position, in the order in which EndSteps declares its members. The first three
        // have the same type, so two of them swapped would still compile.
        return EndSteps{
            [this] {
                order.push_back("pending output");
                if (pending_output_without_memory > 0) {
                    // Counted down before the throw, so that a later call finds the lower count
                    // and can succeed.
                    --pending_output_without_memory;
                    throw std::bad_alloc();
                }
            },
            [this] {
                order.push_back("close");
                if (close_without_memory > 0) {
                    --close_without_memory;
                    throw std::bad_alloc();
                }
                // Comes after the memory check: with both counters set, the closings without
                // memory fail first.
                if (close_failures_left > 0) {
                    --close_failures_left;
                    raise_run_error(ErrorNumber::disk_full);
                }
            },
            [this] { order.push_back("put back"); },
            {},
        };
    }

    int run(const ConsoleFlags& flags, const std::function<void()>& flow) {
        return run_program(console, flags, steps(), flow);
    }
};

// Deriving from EndRun lets a test use `run`, `order` and `console` directly, while EndRun on its
// own can still be created inside a loop.
struct EndFixture : ::testing::Test, EndRun {};

const ConsoleFlags both_console{true, true};
const ConsoleFlags redirected{false, false};

// The flow's return and end_program(0) from deeper down are the same end.
TEST_F(EndFixture, NormalEndRunsTheStepsInOrderWithoutPrompt) {
    struct Case {
        const char* name;
        std::function<void()> flow;
    };
    const Case cases[] = {
        {"through end_program", [] { end_program(0); }},
        {"the flow returns", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndRun fixture;
        // Both streams are on the console, so redirected streams cannot be what keeps the prompt
        // away.
        EXPECT_EQ(fixture.run(both_console, c.flow), 0);
        // Without a report nothing is drawn ahead of the closing; the one drawing comes after it.
        EXPECT_EQ(fixture.order, (std::vector<std::string>{"close", "pending output", "put back"}));
        EXPECT_EQ(fixture.console.output, "");
        EXPECT_EQ(fixture.console.flush_and_read_key_calls, 0);
    }
}

TEST_F(EndFixture, ExitStatusMayDifferFromTheNumber) {
    // The number 0 makes this a normal end, and run still returns the 1 given beside it.
    EXPECT_EQ(run(redirected, [] { end_program(0, 1); }), 1);
}

TEST_F(EndFixture, RunErrorIsReportedAfterPendingOutputThenFilesClosed) {
    int status = run(redirected, [] { raise_run_error(ErrorNumber::file_not_found); });
    EXPECT_EQ(status, number_of(ErrorNumber::file_not_found));
    // The first drawing belongs to the report, the second to the end sequence after the closing.
    EXPECT_EQ(order, (std::vector<std::string>{"pending output", "close", "pending output", "put back"}));
    // rfind from position 0 can match only at the very start, so 0 means that the output begins
    // with this text.
    EXPECT_EQ(console.output.rfind("\r\nFile not found in module CHRSUB   at address ", 0), 0u);
    EXPECT_EQ(console.output.substr(console.output.size() - 2), "\r\n");
    EXPECT_EQ(console.flush_and_read_key_calls, 0);
}

TEST_F(EndFixture, FailingCloseIsReportedAgainAndTheClosingRestarts) {
    close_failures_left = 1;
    // The flow's error 5 is reported and the first closing raises 61; that is reported in turn,
    // and the second closing succeeds. The status is the last error's 61, not the 5 that started
    // it.
    int status = run(redirected, [] { raise_run_error(ErrorNumber::illegal_function_call); });
    EXPECT_EQ(status, number_of(ErrorNumber::disk_full));
    EXPECT_EQ(order, (std::vector<std::string>{"pending output", "close", "pending output", "close",
                                               "pending output", "put back"}));
    std::string first = "\r\nIllegal function call in module CHRSUB   at address ";
    EXPECT_EQ(console.output.rfind(first, 0), 0u);
    EXPECT_NE(console.output.find("\r\nDisk full in module CHRSUB   at address "), std::string::npos);
}

// Memory that runs out in the flow, in the drawing before the report, or in
// the closing: error 7, reported like every run-time error, and the end
// sequence goes on.
TEST_F(EndFixture, FailedAllocationIsOutOfMemoryWhereverItArrives) {
    // Stops after the colon, since the four digits that follow depend on the call site.
    const std::string report_start = "\r\nOut of memory in module CHRSUB   at address 0F3A:";
    struct Case {
        const char* name;
        int pending_output_without_memory;
        int close_without_memory;
        std::optional<ErrorNumber> first_error = std::nullopt;  // raised by the flow; none: it runs out of memory itself
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"in the flow", 0, 0, {}, {"pending output", "close", "pending output", "put back"}},
        {"in the flow, and no memory to draw", 1, 0, {}, {"pending output", "close", "pending output", "put back"}},
        {"in the closing",
         0,
         1,
         ErrorNumber::file_not_found,
         {"pending output", "close", "pending output", "close", "pending output", "put back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndRun fixture;
        fixture.pending_output_without_memory = c.pending_output_without_memory;
        fixture.close_without_memory = c.close_without_memory;
        const std::optional<ErrorNumber> first_error = c.first_error;
        int status = fixture.run(redirected, [first_error] {
            if (first_error) raise_run_error(*first_error);
            // Reached only in the rows without a first error, as raise_run_error never returns.
            throw std::bad_alloc();
        });
        EXPECT_EQ(status, number_of(ErrorNumber::out_of_memory));
        EXPECT_EQ(fixture.order, c.order);
        const std::string& output = fixture.console.output;
        std::size_t report = output.find(report_start);
        // An assertion that leaves the test, because the sum below means nothing when the report
        // was not found.
        ASSERT_NE(report, std::string::npos) << output;
        // After report_start come four digits and CR LF, hence 4 + 2. The search found the first
        // report of 7, so a second one would make the output longer than this.
        EXPECT_EQ(output.size(), report + report_start.size() + 4 + 2) << "one report of 7, at the end";
        EXPECT_EQ(output.substr(output.size() - 2), "\r\n");
        // An empty optional equals no value, so just the row that fails in the closing checks for
        // the earlier report.
        if (first_error == ErrorNumber::file_not_found) {
            EXPECT_EQ(output.rfind("\r\nFile not found in module CHRSUB", 0), 0u);
        }
    }
}

TEST_F(EndFixture, PromptOnlyWithBothStreamsOnTheConsoleInTheForeground) {
    struct Case {
        ConsoleFlags flags;
        bool foreground;
        bool prompt;
    };
    // The first row meets all three conditions; each of the others takes one of them away.
    const Case cases[] = {
        {{true, true}, true, true},
        {{true, false}, true, false},
        {{false, true}, true, false},
        {{true, true}, false, false},
    };
    for (const Case& c : cases) {
        testing::FakeConsoleHost host;
        host.foreground = c.foreground;
        // With all steps empty, this also shows that run_program gets by without them.
        run_program(host, c.flags, EndSteps{}, [] { raise_run_error(ErrorNumber::permission_denied); });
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
    // Two failing closings after the flow's own error make three reports, and the third closing
    // succeeds. The prompt must wait until then, or it would come more than once.
    close_failures_left = 2;
    console.foreground = true;
    EXPECT_EQ(run(both_console, [] { raise_run_error(ErrorNumber::device_io_error); }), number_of(ErrorNumber::disk_full));
    EXPECT_EQ(console.flush_and_read_key_calls, 1);
}

}  // namespace
}  // namespace chrsub::runtime
