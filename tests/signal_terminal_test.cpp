// Signals that come while chrsub has the terminal's modes changed (a key
// wait, the cursor question) on a real pseudo-terminal, with a shell as its
// parent, which puts nothing back after it: the terminal's modes afterwards,
// how chrsub ended, and signals that the parent set to be ignored.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include "support/program_runner.hpp"
#include "support/pty_session.hpp"

namespace chrsub::testing {
namespace {

// The two key waits of a run, and how a key ends each.
struct KeyWaitScreen {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view prompt;
    int status_after_key;
};
const KeyWaitScreen screens[] = {
    {"the code chart", {"C"}, "Hit any key to continue", 0},
    // A work file that is already there gives run-time error 55.
    {"the prompt after a run-time error", {"temp", "65", "66"}, "Hit any key to return to system", 55},
};

struct EndingSignal {
    const char* name;
    int number;
};
const EndingSignal ending_signals[] = {
    {"SIGHUP", SIGHUP},
    {"SIGTERM", SIGTERM},
    {"SIGINT", SIGINT},
    {"SIGQUIT", SIGQUIT},
};

struct SignalTerminalTest : ::testing::Test {
    TempDirectory dir;

    // chrsub with `arguments`, run by sh after the shell commands `setup`.
    // sh stays its parent (chrsub is not its last command) and exits with
    // its status; no core of a SIGQUIT lands in the directory.
    PtyOptions in_shell(const std::vector<std::string>& arguments, const std::string& setup = "") {
        write_file(dir / "temp", "");
        PtyOptions run = program_options("/bin/sh", {"-c", setup + "ulimit -c 0; \"$0\" \"$@\"; exit $?", CHRSUB_BINARY});
        run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
        run.working_directory = dir.path().string();
        return run;
    }
    // chrsub showing `screen`, started and waited for until it waits for a key.
    std::unique_ptr<PtySession> start_waiting(const KeyWaitScreen& screen, const std::string& setup = "") {
        auto session = std::make_unique<PtySession>(in_shell(screen.arguments, setup));
        bool prompt = session->wait_for_text(screen.prompt, 5s);
        EXPECT_TRUE(prompt) << session->terminal().screen_text();
        EXPECT_TRUE(prompt && session->wait_for_key_mode(5s)) << "chrsub does not wait for a key";
        return session;
    }
    // chrsub's process: the shell's only child.
    static int chrsub_of(const PtySession& session) {
        std::vector<int> children = children_of(session.pid());
        EXPECT_EQ(children.size(), 1u) << "children of the shell";
        return children.size() == 1 ? children[0] : -1;
    }
    // Sends `signal` to chrsub and waits for the end: chrsub ended by it and
    // left the terminal's modes as they were before.
    static void expect_ended_by(PtySession& session, const EndingSignal& signal) {
        int chrsub = chrsub_of(session);
        ASSERT_GT(chrsub, 0);
        ASSERT_TRUE(send_signal(chrsub, signal.number));
        ExitResult result = session.wait_exit(5s);
        ASSERT_FALSE(result.timed_out) << "chrsub did not end\n" << session.terminal().screen_text();
        // A shell gives 128 + n for a child that the signal ended, or
        // (some shells, for SIGINT) ends itself by the same signal.
        EXPECT_EQ(result.exited ? result.status - 128 : result.signal, signal.number)
            << "exit status " << result.status << ", signal " << result.signal;
        EXPECT_EQ(session.modes_now(), session.modes_before())
            << session.modes_now().describe() << "\nbefore: " << session.modes_before().describe();
    }
};

TEST_F(SignalTerminalTest, SignalDuringAKeyWaitPutsTheModesBackAndEndsChrsubByIt) {
    CHRSUB_REQUIRE_VTERM();
    for (const KeyWaitScreen& screen : screens) {
        for (const EndingSignal& signal : ending_signals) {
            SCOPED_TRACE(std::string(screen.name) + ", " + signal.name);
            auto session = start_waiting(screen);
            expect_ended_by(*session, signal);
        }
    }
}

TEST_F(SignalTerminalTest, SignalDuringTheCursorQuestionPutsTheModesBack) {
    CHRSUB_REQUIRE_VTERM();
    for (const EndingSignal& signal : ending_signals) {
        SCOPED_TRACE(signal.name);
        // A terminal that does not answer keeps the question open for about 200 ms.
        PtyOptions run = in_shell({});
        run.answer_queries = false;
        PtySession session(run);
        ASSERT_TRUE(session.wait_for_key_mode(5s)) << "the question's modes were never seen";
        expect_ended_by(session, signal);
        EXPECT_EQ(session.terminal().screen_text().find("CHRSUB"), std::string::npos)
            << "the signal came after the question\n" << session.terminal().screen_text();
    }
}

TEST_F(SignalTerminalTest, SignalsTheParentIgnoresStayIgnoredDuringAKeyWait) {
    CHRSUB_REQUIRE_VTERM();
    for (const KeyWaitScreen& screen : screens) {
        SCOPED_TRACE(screen.name);
        auto session = start_waiting(screen, "trap '' HUP TERM INT QUIT; ");
        int chrsub = chrsub_of(*session);
        ASSERT_GT(chrsub, 0);
        for (const EndingSignal& signal : ending_signals) ASSERT_TRUE(send_signal(chrsub, signal.number));
        session->settle(300ms, 2s);
        ASSERT_TRUE(session->running()) << "an ignored signal ended chrsub";
        EXPECT_FALSE(session->modes_now().canonical()) << "the key wait stopped";
        EXPECT_FALSE(session->modes_now().echo()) << "the key wait stopped";
        session->send("x");
        ExitResult result = session->wait_exit(5s);
        ASSERT_FALSE(result.timed_out) << "a key did not end the wait\n" << session->terminal().screen_text();
        EXPECT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.status, screen.status_after_key);
        EXPECT_EQ(session->modes_now(), session->modes_before());
    }
}

// The state letter of /proc/PID/stat ('T' stopped), or 0 when it is gone.
char process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t end_of_name = line.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? 0 : line[end_of_name + 2];
}

// chrsub with `arguments` as a job of its own, as a shell with job control
// runs it: its own process group in the terminal's foreground, and a parent
// in another group of the session that waits for it (a group without one is
// orphaned, and the kernel drops a stop signal sent to it). The session's
// process exits with chrsub's status, or 128 + the signal that ended it.
PtyOptions as_job(const std::filesystem::path& directory, std::vector<std::string> arguments) {
    PtyOptions run = child_options([arguments] {
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, getpgrp());
            signal(SIGTTOU, SIG_DFL);
            std::vector<std::string> words{CHRSUB_BINARY};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (job < 0) return 126;
        setpgid(job, job);
        int status = 0;
        while (waitpid(job, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
    run.working_directory = directory.string();
    return run;
}

// Ctrl+Z from outside (SIGTSTP) in a key wait, then `fg` (SIGCONT): while
// stopped the terminal has the modes it had before (line editing and echo
// for the shell); after, the key modes again, and a key ends the wait.
TEST_F(SignalTerminalTest, AStopDuringAKeyWaitLeavesTheModesOfBeforeAndTheContinuationTakesTheKeyModesBack) {
    CHRSUB_REQUIRE_VTERM();
    for (const KeyWaitScreen& screen : screens) {
        SCOPED_TRACE(screen.name);
        write_file(dir / "temp", "");
        PtySession session(as_job(dir.path(), screen.arguments));
        ASSERT_TRUE(session.wait_for_text(screen.prompt, 5s)) << session.terminal().screen_text();
        ASSERT_TRUE(session.wait_for_key_mode(5s)) << "chrsub does not wait for a key";
        int chrsub = chrsub_of(session);
        ASSERT_GT(chrsub, 0);

        ASSERT_TRUE(send_signal(chrsub, SIGTSTP));
        for (int look = 0; look < 250 && process_state(chrsub) != 'T'; ++look) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(process_state(chrsub), 'T') << "SIGTSTP did not stop chrsub";
        TerminalModes stopped = session.modes_now();
        EXPECT_TRUE(stopped.canonical());
        EXPECT_TRUE(stopped.echo());
        EXPECT_EQ(stopped, session.modes_before()) << stopped.describe() << "\nbefore: " << session.modes_before().describe();

        ASSERT_TRUE(send_signal(chrsub, SIGCONT));
        ASSERT_TRUE(session.wait_for_key_mode(5s)) << "the key modes did not come back";
        EXPECT_NE(process_state(chrsub), 'T');
        EXPECT_FALSE(session.modes_now().canonical());
        EXPECT_FALSE(session.modes_now().echo());

        session.send("x");
        ExitResult result = session.wait_exit(3s);
        ASSERT_FALSE(result.timed_out) << "a key after the continuation did not end the wait\n"
                                       << session.terminal().screen_text();
        EXPECT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.status, screen.status_after_key);
        EXPECT_EQ(session.modes_now(), session.modes_before());
    }
}

}  // namespace
}  // namespace chrsub::testing
