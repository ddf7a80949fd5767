// The modes put back by an ending signal, in a child process on a real
// pseudo-terminal: the child changes the modes as a key wait does and a
// signal comes; the test reads the terminal's modes and how the child ended.
#include "posix/posix_signal_restore.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "posix/posix_terminal_modes.hpp"
#include "support/pty_session.hpp"

namespace chrsub::posix {
namespace {

using namespace std::chrono_literals;
using chrsub::testing::ExitResult;
using chrsub::testing::PtySession;

// Runs `child` on a pseudo-terminal of its own and gives how it ended; the
// terminal's modes, afterwards and before, go to `session_check`.
template <typename Check>
ExitResult run_on_terminal(std::function<int()> child, Check session_check) {
    PtySession session(testing::child_options(std::move(child)));
    ExitResult result = session.wait_exit(10s);
    EXPECT_FALSE(result.timed_out);
    session_check(session.modes_before(), session.modes_now());
    return result;
}

void expect_same(const testing::TerminalModes& before, const testing::TerminalModes& now) {
    EXPECT_EQ(now, before) << now.describe() << "\nbefore: " << before.describe();
}

void expect_key_modes_left(const testing::TerminalModes&, const testing::TerminalModes& now) {
    EXPECT_FALSE(now.canonical());
    EXPECT_FALSE(now.echo());
}

using Handler = void (*)(int);

Handler action_of(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

void note_signal(int) {}

TEST(RestoreModesOnSignalTest, EachEndingSignalPutsTheModesBackAndEndsTheProcessByItself) {
    for (int signal_number : RestoreModesOnSignal::signals) {
        SCOPED_TRACE(signal_number);
        ExitResult result = run_on_terminal(
            [signal_number] {
                termios before = *read_terminal_modes(0);
                RestoreModesOnSignal on_signal(0, before);
                write_terminal_modes(0, key_modes(before), TCSANOW);
                raise(signal_number);
                return 0;
            },
            expect_same);
        EXPECT_FALSE(result.exited) << "status " << result.status;
        EXPECT_EQ(result.signal, signal_number);
    }
}

TEST(RestoreModesOnSignalTest, IgnoredAndHandledSignalsKeepTheirActions) {
    // Exit status: the number of the first check that failed.
    ExitResult result = run_on_terminal(
        [] {
            signal(SIGHUP, SIG_IGN);
            signal(SIGINT, note_signal);
            termios before = *read_terminal_modes(0);
            {
                RestoreModesOnSignal on_signal(0, before);
                write_terminal_modes(0, key_modes(before), TCSANOW);
                if (action_of(SIGHUP) != SIG_IGN) return 1;
                if (action_of(SIGINT) != note_signal) return 2;
                if (action_of(SIGTERM) == SIG_DFL) return 3;
                raise(SIGHUP);
                raise(SIGINT);
            }
            if (action_of(SIGHUP) != SIG_IGN) return 4;
            if (action_of(SIGINT) != note_signal) return 5;
            if (action_of(SIGTERM) != SIG_DFL || action_of(SIGQUIT) != SIG_DFL) return 6;
            return 0;
        },
        expect_key_modes_left);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
}

// The stop and the continuation are taken over only with the modes to set
// again, only at their default actions, and given back at the end.
TEST(RestoreModesOnSignalTest, StopAndContinuationAreTakenOnlyWithTheChangedModes) {
    // Exit status: the number of the first check that failed.
    ExitResult result = run_on_terminal(
        [] {
            termios before = *read_terminal_modes(0);
            {
                RestoreModesOnSignal on_signal(0, before);
                if (action_of(SIGTSTP) != SIG_DFL || action_of(SIGCONT) != SIG_DFL) return 1;
            }
            {
                RestoreModesOnSignal on_signal(0, before, key_modes(before));
                if (action_of(SIGTSTP) == SIG_DFL) return 2;
                if (action_of(SIGCONT) == SIG_DFL) return 3;
            }
            if (action_of(SIGTSTP) != SIG_DFL || action_of(SIGCONT) != SIG_DFL) return 4;
            signal(SIGTSTP, SIG_IGN);
            {
                RestoreModesOnSignal on_signal(0, before, key_modes(before));
                if (action_of(SIGTSTP) != SIG_IGN) return 5;
            }
            if (action_of(SIGTSTP) != SIG_IGN) return 6;
            return 0;
        },
        expect_same);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
}

TEST(RestoreModesOnSignalTest, OneMadeWhileAnotherLivesLeavesTheFirstInCharge) {
    for (bool second_still_lives : {true, false}) {
        SCOPED_TRACE(second_still_lives ? "the second lives" : "the second has ended");
        ExitResult result = run_on_terminal(
            [second_still_lives] {
                termios before = *read_terminal_modes(0);
                RestoreModesOnSignal first(0, before);
                termios keys = key_modes(before);
                write_terminal_modes(0, keys, TCSANOW);
                std::optional<RestoreModesOnSignal> second;
                second.emplace(0, keys);
                if (!second_still_lives) second.reset();
                raise(SIGTERM);
                return 0;
            },
            expect_same);
        EXPECT_EQ(result.signal, SIGTERM);
    }
}

}  // namespace
}  // namespace chrsub::posix
