// Runs the built chrsub as a user would, in a directory of the test's own,
// with standard output going to a file, and gives back what it wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/real_files.hpp"

namespace chrsub::testing {

// How a process ended.
struct Outcome {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string describe() const;
};

// The outcome that a status of waitpid tells.
Outcome outcome_of(int status);

// Waits for `child` (through interrupted waits) and gives its status.
int wait_status(pid_t child);

struct ProgramRun : Outcome {
    std::string output;  // standard output's bytes (when captured)
};

struct ProgramOptions {
    std::filesystem::path directory;             // the working directory
    std::optional<std::string> input;            // standard input's bytes; /dev/null when absent
    bool close_output = false;                   // run with standard output closed
    std::vector<std::string> environment_extra;  // NAME=value added to the environment
    // The largest file it may write, in bytes, as `ulimit -f` sets it (with
    // SIGXFSZ at its default action, which ends the process).
    std::optional<unsigned long> file_size_limit;
};

// Options for a run in `directory`, everything else as a user's plain run.
inline ProgramOptions in_directory(const std::filesystem::path& directory) {
    ProgramOptions options;
    options.directory = directory;
    return options;
}

// The same with standard input holding `input`.
inline ProgramOptions with_input(const std::filesystem::path& directory, std::string input) {
    ProgramOptions options = in_directory(directory);
    options.input = std::move(input);
    return options;
}

// Runs the built chrsub with `arguments` and waits for it to end. Throws
// std::runtime_error when the process can't be started.
ProgramRun run_chrsub_program(const std::vector<std::string>& arguments, const ProgramOptions& options);

// A chrsub started and left running, for a test to stop it as a user would.
// Its standard output is a pipe of one page that is read only by finish(),
// so the program soon waits in a write of its screen and is still running
// whenever the test sends its signal.
class StartedProgram {
public:
    // Throws std::runtime_error when the process can't be started.
    StartedProgram(const std::vector<std::string>& arguments, const ProgramOptions& options);
    // Kills the process if it still runs, and waits for it.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Whether the process has not ended yet.
    bool running();
    void send(int signal);
    // Reads the rest of its output and waits for the end.
    ProgramRun finish();

private:
    int pid_ = -1;
    int output_ = -1;  // the pipe's reading end
    std::optional<int> status_;
};

// Whether the shell finds the command `tool`.
bool have_tool(const std::string& tool);

// The emulator chrsub runs under, such as "qemu-user (aarch64 on x86_64)",
// when the built program is for another processor than the machine's (a
// command of the machine, uname, says which that is); nothing when it runs
// natively.
std::optional<std::string> emulator_of_the_program();

// Why strace cannot watch and steer chrsub's system calls here; nothing when
// it can. Under an emulator strace would see the emulator's own calls.
std::optional<std::string> strace_cannot_trace_the_program();

// Runs `command` in the shell; its standard output, or nothing when it ends
// with a status other than 0.
std::optional<std::string> shell_output(const std::string& command);

// The run's text with every time of day (hh:mm:ss) replaced by "HH:MM:SS"
// and every report address by "XXXX:XXXX".
std::string mask_times(std::string text);

// The message of the run-time error that a run's output reports (such as
// "File already exists"): the text before " in module" on its line; nothing
// when it reports none.
std::string reported_error(const std::string& output);

// A run-time error's report as mask_times leaves it.
inline std::string report_line(const std::string& message) {
    return "\r\n" + message + " in module CHRSUB   at address XXXX:XXXX\r\n";
}

}  // namespace chrsub::testing
