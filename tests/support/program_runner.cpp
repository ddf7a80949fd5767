/*
 * Starts the built chrsub in a forked child and turns its wait status and output into a result. A
 * plain run sends the output to a scratch file and blocks until the child ends; a started program
 * writes into a small pipe and is polled, signalled and finally drained by its owner. Both go
 * through the same child-side setup, which reports its own failures as exit status 126 or 127. The
 * rest asks the shell about tools and the machine, or picks out and masks parts of a run's text.
 */
#include "support/program_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace chrsub::testing {

namespace fs = std::filesystem;

namespace {

// In the child: standard input from `input_path` (or /dev/null), standard
// output onto `output` (closed when -1), then chrsub itself.
[[noreturn]] void exec_chrsub(const std::vector<std::string>& arguments, const ProgramOptions& options,
                              const fs::path& input_path, int output) {
    int in = open(options.input ? input_path.c_str() : "/dev/null", O_RDONLY);
    dup2(in, 0);
    if (output < 0) {
        close(1);
    } else {
        dup2(output, 1);
    }
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    // Drops the descriptors inherited from the test process, and the originals of those just
    // copied onto 0, 1 and 2.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying the text, so the strings must live until execv;
    // options does, since this function never returns.
    for (const std::string& setting : options.environment_extra) putenv(const_cast<char*>(setting.c_str()));
    if (options.file_size_limit) {
        rlimit limit{*options.file_size_limit, *options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        // A signal that is ignored stays ignored across execv, so the default action is set here
        // explicitly.
        signal(SIGXFSZ, SIG_DFL);
    }
    std::vector<char*> argv;
    std::string binary = CHRSUB_BINARY;
    argv.push_back(binary.data());
    // execv wants writable char pointers. They point into these copies, so the vector must not
    // change once argv is being filled.
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails; the parent then sees exit status 127.
    _exit(127);
}

// Fills only the Outcome part of the run; the output stays empty for the caller to set.
ProgramRun ended(int status) {
    ProgramRun run;
    static_cast<Outcome&>(run) = outcome_of(status);
    return run;
}

}  // namespace

ProgramRun run_chrsub_program(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    TempDirectory scratch;
    fs::path output_path = scratch / "stdout";
    fs::path input_path = scratch / "stdin";
    // Written before the fork, so the file is complete when the child opens it.
    if (options.input) write_file(input_path, *options.input);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int out = options.close_output ? -1 : open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        exec_chrsub(arguments, options, input_path, out);
    }
    // The output file is read only after the child has ended, when it has all its bytes.
    ProgramRun run = ended(wait_status(child));
    if (!options.close_output) run.output = read_file(output_path);
    return run;
}

StartedProgram::StartedProgram(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    // The child is given an empty input path below, so an input text could not reach it.
    if (options.input) throw std::runtime_error("a started program reads /dev/null");
    int pipe_ends[2];
    // Close-on-exec keeps both ends out of programs started later; the child's copy on descriptor
    // 1, made by dup2, does not carry the flag.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) exec_chrsub(arguments, options, {}, pipe_ends[1]);
    // While the parent held a writing end, the read loop in finish() would never see end of file.
    close(pipe_ends[1]);
    pid_ = child;
    output_ = pipe_ends[0];
}

StartedProgram::~StartedProgram() {
    if (running()) {
        kill(pid_, SIGKILL);
        status_ = wait_status(pid_);
    }
    close(output_);
}

bool StartedProgram::running() {
    int status = 0;
    // Once a status is stored, waitpid is not called again: the process has been collected and its
    // number may belong to another one.
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void StartedProgram::send(int signal) {
    // Asking running() first keeps the signal from going to a number that was already collected.
    if (running()) kill(pid_, signal);
}

ProgramRun StartedProgram::finish() {
    std::string output;
    char block[4096];
    // The output is drained before the wait. In the other order, a program blocked on the full
    // pipe would never end, and neither would the wait.
    for (;;) {
        ssize_t got = read(output_, block, sizeof block);
        if (got > 0) {
            output.append(block, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    // An earlier running() may already have collected the status, and a process can be waited for
    // only once.
    if (!status_) status_ = wait_status(pid_);
    ProgramRun run = ended(*status_);
    run.output = std::move(output);
    return run;
}

bool have_tool(const std::string& tool) {
    return std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
}

// The machine uname names for the processor these tests, and chrsub with
// them, were compiled for.
constexpr const char* compiled_machine =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    nullptr;
#endif

std::optional<std::string> emulator_of_the_program() {
    // The test binary itself may be emulated, and then its own uname() gives
    // the emulated machine: the shell's uname is the machine's program.
    static const std::optional<std::string> emulator = []() -> std::optional<std::string> {
        // The static is set on the first call, so the shell is asked once per test process.
        std::optional<std::string> machine = shell_output("uname -m");
        if (!machine || compiled_machine == nullptr) return std::nullopt;
        while (!machine->empty() && machine->back() == '\n') machine->pop_back();
        if (*machine == compiled_machine) return std::nullopt;
        return std::string("qemu-user (") + compiled_machine + " on " + *machine + ")";
    }();
    return emulator;
}

std::optional<std::string> strace_cannot_trace_the_program() {
    // Having the command is not enough, so a trial trace of `true` must succeed too. Its empty
    // output still counts, because the optional then holds an empty string.
    if (!have_tool("strace") || !shell_output("strace -o /dev/null true"))
        return "strace is missing or may not trace here (ptrace refused?)";
    if (auto emulator = emulator_of_the_program()) {
        return "chrsub runs under " + *emulator +
               ": strace would see and fault the emulator's system calls, not chrsub's";
    }
    return std::nullopt;
}

std::optional<std::string> shell_output(const std::string& command) {
    TempDirectory scratch;
    fs::path output = scratch / "stdout";
    // The redirection is appended to the text, so in a list of commands it would cover only the
    // last one.
    if (std::system((command + " >'" + output.string() + "'").c_str()) != 0) return std::nullopt;
    return read_file(output);
}

std::string reported_error(const std::string& output) {
    // The last report counts. In "\r\nFile not found in module CHRSUB" the marker is at 16 and the
    // newline at 1, so the 14 characters from 2 on are returned.
    std::size_t at = output.rfind(" in module CHRSUB");
    if (at == std::string::npos) return "";
    std::size_t newline = output.rfind('\n', at);
    std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return output.substr(start, at - start);
}

std::string mask_times(std::string text) {
    // Only upper-case hexadecimal digits match: 0C3A:01F2 is masked, 0c3a:01f2 is not.
    text = std::regex_replace(text, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"), "XXXX:XXXX");
    return std::regex_replace(text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "HH:MM:SS");
}

std::string Outcome::describe() const {
    return signal ? "killed by signal " + std::to_string(signal) : "exit status " + std::to_string(exit_status);
}

Outcome outcome_of(int status) {
    Outcome outcome;
    // Exit status 3 gives {3, 0}; an end by SIGKILL leaves the default and gives {-1, 9}.
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

int wait_status(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return status;
}

}  // namespace chrsub::testing
