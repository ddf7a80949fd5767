// Makes the pseudo-terminals and processes of the terminal tests with POSIX
// calls, as only test support and platform/ may.
#include "support/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace chrsub::testing {

// --- terminal modes ---

namespace {

TerminalModes modes_of(int fd) {
    TerminalModes modes;
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) return modes;
    modes.input_flags = raw.c_iflag;
    modes.output_flags = raw.c_oflag;
    modes.control_flags = raw.c_cflag;
    modes.local_flags = raw.c_lflag;
    // Copies up to the shorter of the two arrays; slots past NCCS stay zero, so two TerminalModes
    // always compare on set values.
    for (std::size_t i = 0; i < modes.control_characters.size() && i < NCCS; ++i) {
        modes.control_characters[i] = raw.c_cc[i];
    }
    return modes;
}

}  // namespace

bool TerminalModes::canonical() const { return (local_flags & ICANON) != 0; }
bool TerminalModes::echo() const { return (local_flags & ECHO) != 0; }

std::string TerminalModes::describe() const {
    std::ostringstream text;
    text << std::hex << "iflag " << input_flags << " oflag " << output_flags << " cflag " << control_flags
         << " lflag " << local_flags << " cc";
    for (unsigned char c : control_characters) text << ' ' << static_cast<int>(c);
    return text.str();
}

// --- the session ---

std::vector<std::string> default_environment() {
    return {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=/tmp"};
}

PtyOptions program_options(std::string program, std::vector<std::string> arguments) {
    PtyOptions options;
    options.program = std::move(program);
    options.arguments = std::move(arguments);
    return options;
}

PtyOptions child_options(std::function<int()> child) {
    PtyOptions options;
    options.child = std::move(child);
    return options;
}

namespace {

// Needs errno untouched since the failed call. Once descriptor 2 is the pseudo-terminal, the
// message shows up in the session's output(). _exit keeps this copy of the test process from
// running its exit handlers.
[[noreturn]] void child_fails(const char* what) {
    std::fprintf(stderr, "pty harness child: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

void redirect(const std::string& path, int fd, int flags) {
    // Descriptors 0 to 2 are already taken here, so the file gets a higher number and closing it
    // leaves the copy on fd open.
    int file = open(path.c_str(), flags, 0644);
    if (file < 0) child_fails(path.c_str());
    dup2(file, fd);
    close(file);
}

// In the child: the pseudo-terminal becomes the controlling terminal and the
// standard streams, then the program runs.
[[noreturn]] void run_child(const PtyOptions& options, int slave) {
    // TIOCSCTTY needs a session leader without a controlling terminal, so the new session comes
    // first. It also makes pid_ the group number that kill(-pid_) aims at.
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) child_fails("TIOCSCTTY");
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    // If the test ran with a standard descriptor closed, slave may itself be 0, 1 or 2 and must
    // stay open.
    if (slave > 2) close(slave);
    if (!options.stdin_file.empty()) redirect(options.stdin_file, 0, O_RDONLY);
    if (!options.stdout_file.empty()) redirect(options.stdout_file, 1, O_WRONLY | O_CREAT | O_TRUNC);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // A test run as a background job of a shell inherits SIGINT and SIGQUIT
    // ignored; the program gets what a shell's foreground command gets.
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Comes after the redirections, so relative stdin_file and stdout_file start from the test's
    // directory, while a relative program path starts from working_directory.
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
        child_fails("chdir");
    }

    if (options.background) {
        // The session leader stays in the foreground group and waits; the
        // program runs in a group of its own.
        pid_t program = fork();
        if (program < 0) child_fails("fork");
        if (program > 0) {
            int status = 0;
            while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            // The program's end is passed on as an exit status: killed by signal 9 it becomes 137,
            // so the session's result then has exited true and signal 0.
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        setpgid(0, 0);
    }

    if (options.child) {
        int status = options.child();
        // _exit does not flush stdio, so output the function left in buffers would be lost without
        // this.
        std::fflush(nullptr);
        _exit(status);
    }
    std::vector<std::string> argv_strings{options.program};
    argv_strings.insert(argv_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = options.environment;
    std::vector<char*> envp;
    for (std::string& variable : env_strings) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Searches no PATH, so program must be a path; returns only on failure.
    execve(options.program.c_str(), argv.data(), envp.data());
    child_fails(options.program.c_str());
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("pty harness: " + what + ": " + std::strerror(errno));
}

}  // namespace

// terminal_ is built from options_, which must therefore be declared before it. The window size is
// set and the modes are recorded before the fork, so the program starts on a terminal that is
// already set up.
PtySession::PtySession(PtyOptions options)
    : options_(std::move(options)), terminal_(options_.rows, options_.columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("grantpt/unlockpt");
    const char* slave_name = ptsname(master_);
    if (slave_name == nullptr) fail("ptsname");
    // Held open here too, so the terminal outlives the program and its modes
    // can be read after it ends.
    slave_ = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open slave");
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_col = static_cast<unsigned short>(options_.columns);
    ioctl(master_, TIOCSWINSZ, &size);
    modes_before_ = modes_of(slave_);
    // Fed straight to the emulator, so the preamble changes the screen but is not part of
    // output().
    terminal_.feed(options_.terminal_preamble);

    // Text still buffered at the fork would exist in both processes, and the child's flush would
    // write it a second time.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // The slave was opened close-on-exec; the child needs its own copy.
        int slave = dup(slave_);
        run_child(options_, slave);
    }
    // Lets pump() read until nothing is left, and makes send() get EAGAIN instead of blocking when
    // the terminal takes no more input.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        // The group goes first; the second kill covers a child that has not reached setsid() yet,
        // when no group of that number exists.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtySession::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Reading the program's output meanwhile lets a program stuck on writing go on and
            // take its input.
            pump(10);
        } else {
            return;
        }
    }
}

// Output still unread at this point is drawn at the new size, so call settle() first if it belongs
// to the old one.
void PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    terminal_.resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Waits up to timeout_ms for the first bytes, then drains the master without waiting. Since the
// session holds slave_ open, the program's end gives no end of file here; callers learn of it from
// running().
bool PtySession::pump(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    bool got = false;
    for (;;) {
        char bytes[4096];
        ssize_t count = read(master_, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        got = true;
        std::string_view chunk(bytes, static_cast<std::size_t>(count));
        output_.append(chunk);
        terminal_.feed(chunk);
        std::string replies = terminal_.take_replies();
        if (!replies.empty() && options_.answer_queries) send(replies);
    }
    return got;
}

// Fills result_ once, when wait4 reports the child; reaped_ then guards against waiting for, or
// killing, a process number the system may have given out again. Without block, a child still
// running makes wait4 return 0 and nothing changes.
void PtySession::reap(bool block) {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return;
    reaped_ = true;
    result_.exited = WIFEXITED(status);
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // User time 1.3 s and system time 0.25 s add up as 1 + 550000 / 1e6 = 1.55.
    result_.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result_.wakeups = usage.ru_nvcsw;
}

bool PtySession::running() {
    reap(false);
    return !reaped_;
}

bool PtySession::wait_until(const std::function<bool(const VirtualTerminal&)>& done,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(terminal_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // running() is asked only after a pump that found nothing, and bytes may have arrived
        // between the two, hence the draining and one last look at the screen.
        if (!pump(10) && !running()) {
            // Ended: whatever it wrote has been read.
            while (pump(20)) {
            }
            return done(terminal_);
        }
    }
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&](const VirtualTerminal& terminal) { return terminal.shows(text); }, timeout);
}

// The quiet time counts from the call itself, so a silent program is waited on for just that long.
// With quiet at 150 ms and the last output at 40 ms, it returns near 190 ms.
void PtySession::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto last_output = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (pump(10)) {
            last_output = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_output >= quiet) {
            return;
        }
    }
}

bool PtySession::wait_for_key_mode(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        TerminalModes modes = modes_now();
        if (!modes.canonical() && !modes.echo()) return true;
        if (std::chrono::steady_clock::now() >= deadline || !running()) return false;
        // Keeps reading, as a program blocked on a full terminal would not get to changing its
        // modes.
        pump(5);
    }
}

ExitResult PtySession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            reap(true);
            result_.timed_out = true;
            break;
        }
        pump(10);
    }
    // The process is reaped by now, but its last bytes may still lie in the terminal; reading
    // stops after 20 ms without any.
    while (pump(20)) {
    }
    return result_;
}

TerminalModes PtySession::modes_now() const { return modes_of(slave_); }

// ONLCR acts only while OPOST is on, so both are needed. An LF gets its CR even when one is there
// already: "a\r\n" becomes "a\r\r\n".
std::string as_the_terminal_passes(std::string_view written, const TerminalModes& modes) {
    if ((modes.output_flags & OPOST) == 0 || (modes.output_flags & ONLCR) == 0) return std::string(written);
    std::string passed;
    for (char byte : written) {
        if (byte == '\n') passed += '\r';
        passed += byte;
    }
    return passed;
}

std::vector<std::string> environment_with(std::string_view without, std::vector<std::string> added) {
    std::vector<std::string> environment;
    for (std::string& variable : default_environment()) {
        // The "=" makes the whole name match: "LANG" drops LANG=C.UTF-8, but "LC" leaves
        // LC_ALL=C.UTF-8 in place.
        if (!without.empty() && variable.starts_with(std::string(without) + "=")) continue;
        environment.push_back(std::move(variable));
    }
    for (std::string& variable : added) environment.push_back(std::move(variable));
    return environment;
}

// Asks through descriptor 0, so it gives false when standard input is a file, as tcgetpgrp then
// fails with -1.
bool in_terminal_foreground() {
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == getpgrp();
}

std::vector<int> children_of(int pid) {
    // For pid 42 this is /proc/42/task/42/children, numbers split by spaces. When it can't be
    // opened, the loop reads nothing and the result is empty.
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream list(task);
    std::vector<int> children;
    for (int child = 0; list >> child;) children.push_back(child);
    return children;
}

bool send_signal(int pid, int signal_number) { return kill(pid, signal_number) == 0; }

}  // namespace chrsub::testing
