// A session that runs a program (or a function in a child process) on a new
// pseudo-terminal whose output goes into a VirtualTerminal, the emulator's
// answers (to ESC [ 6 n) going back to the program.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/virtual_terminal.hpp"

namespace chrsub::testing {

using namespace std::chrono_literals;

// The environment a program gets unless a test says otherwise: a UTF-8
// locale, TERM=xterm, PATH.
std::vector<std::string> default_environment();

struct PtyOptions {
    // The program and its arguments (without argv[0]), run with execve...
    std::string program;
    std::vector<std::string> arguments;
    // ...or, when set, this function in the forked child, whose result is
    // the exit status. It runs with the pseudo-terminal as its controlling
    // terminal and on descriptors 0, 1 and 2.
    std::function<int()> child;

    std::string working_directory;  // empty: the test's own
    std::vector<std::string> environment = default_environment();
    int rows = 25;
    int columns = 80;
    // Standard input from this file, or standard output to it, instead of
    // the pseudo-terminal (which stays the controlling terminal).
    std::string stdin_file;
    std::string stdout_file;
    // Bytes the terminal shows before the program starts, as a shell's
    // earlier output would (e.g. to put the cursor on the last row).
    std::string terminal_preamble;
    // Whether the terminal answers questions (ESC [ 6 n); a terminal that
    // does not is what a program must not hang on.
    bool answer_queries = true;
    // Runs the program in a process group that is not the terminal's
    // foreground group (as `program &` in a shell).
    bool background = false;
};

// Options to run `program` with `arguments`, everything else as by default.
PtyOptions program_options(std::string program, std::vector<std::string> arguments = {});
// Options to run `child` in the forked child.
PtyOptions child_options(std::function<int()> child);

// The terminal modes as the pseudo-terminal holds them, comparable.
struct TerminalModes {
    unsigned input_flags = 0;
    unsigned output_flags = 0;
    unsigned control_flags = 0;
    unsigned local_flags = 0;
    std::array<unsigned char, 32> control_characters{};
    bool canonical() const;
    bool echo() const;
    std::string describe() const;
    friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};

struct ExitResult {
    bool exited = false;     // ended by _exit/exit: `status` holds the status
    int status = -1;
    int signal = 0;          // ended by this signal
    bool timed_out = false;  // still running at the deadline (then killed)
    double cpu_seconds = 0;  // user + system time of the program
    long wakeups = 0;        // times it gave up the processor to wait (voluntary switches)
};

class PtySession {
public:
    // Starts the program; throws std::runtime_error if the pseudo-terminal
    // or the process cannot be made.
    explicit PtySession(PtyOptions options);
    // Kills the program's process group if it still runs.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    VirtualTerminal& terminal() { return terminal_; }
    const VirtualTerminal& terminal() const { return terminal_; }
    // Everything the program has written to the terminal so far.
    const std::string& output() const { return output_; }

    // Types bytes at the terminal.
    void send(std::string_view bytes);
    // Changes the terminal's size (the program gets SIGWINCH).
    void resize(int rows, int columns);

    // Reads the program's output until `done` holds for the screen, or the
    // timeout passes; false on timeout.
    bool wait_until(const std::function<bool(const VirtualTerminal&)>& done,
                    std::chrono::milliseconds timeout = 10s);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Reads until nothing has come for `quiet` (or the timeout passes).
    void settle(std::chrono::milliseconds quiet = 150ms, std::chrono::milliseconds timeout = 10s);
    // Reads until the terminal is in key mode (no line editing, no echo):
    // the program waits for a key. False on timeout.
    bool wait_for_key_mode(std::chrono::milliseconds timeout = 10s);
    // Reads until the program has ended and its output is all read; kills
    // it at the timeout.
    ExitResult wait_exit(std::chrono::milliseconds timeout = 30s);
    // Whether the program is still running (reaps it when it has ended).
    bool running();
    // The process the session started (a shell's, when the program is run by one).
    int pid() const { return pid_; }

    // The modes before the program started, and now (after exit: as it left them).
    TerminalModes modes_before() const { return modes_before_; }
    TerminalModes modes_now() const;

private:
    // Reads what the program wrote within `timeout_ms`; false when nothing came.
    bool pump(int timeout_ms);
    void reap(bool block);

    PtyOptions options_;
    VirtualTerminal terminal_;
    std::string output_;
    int master_ = -1;
    int slave_ = -1;
    int pid_ = -1;
    bool reaped_ = false;
    ExitResult result_;
    TerminalModes modes_before_;
};

// The bytes a program writes as the terminal's output processing hands them
// on under `modes` (with OPOST and ONLCR, as a new pseudo-terminal has them,
// every LF becomes CR LF): what a session's output() shows of them.
std::string as_the_terminal_passes(std::string_view written, const TerminalModes& modes);

// The environment of default_environment() without `name` and with `added`
// (NAME=value) at its end.
std::vector<std::string> environment_with(std::string_view without, std::vector<std::string> added = {});

// In a child of a session: whether this process is in its controlling
// terminal's foreground process group (what decides a background job).
bool in_terminal_foreground();

// The running processes whose parent is `pid`, as /proc lists them.
std::vector<int> children_of(int pid);

// Sends `signal_number` to the process `pid`; false when there is no such process.
bool send_signal(int pid, int signal_number);

}  // namespace chrsub::testing
