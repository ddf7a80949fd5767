// The one test-support file that talks to the host directly: it makes
// pseudo-terminals and processes for the terminal tests.
#include "support/pty_harness.hpp"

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
#include <sstream>
#include <stdexcept>

#if CHRSUB_HAVE_VTERM
#include <vterm.h>
#endif

namespace chrsub::testing {

// --- the emulator ---

#if CHRSUB_HAVE_VTERM

struct VirtualTerminal::Impl {
    // Owned here and released by the VirtualTerminal destructor; the screen belongs to it and is
    // not freed separately.
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    // libvterm keeps a pointer to this table, so it must live as long as the terminal and cannot
    // be a local of the constructor.
    VTermScreenCallbacks callbacks{};

    // Bytes the emulated terminal sends back, such as answers to cursor queries. They gather in
    // replies_ until take_replies() fetches them.
    static void output(const char* bytes, size_t length, void* user) {
        static_cast<VirtualTerminal*>(user)->replies_.append(bytes, length);
    }
    // Called for a line that leaves the top of the screen; only the count is kept, not the text.
    static int push_line(int, const VTermScreenCell*, void* user) {
        ++static_cast<VirtualTerminal*>(user)->scrolled_off_;
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<VirtualTerminal*>(user)->bells_;
        return 1;
    }
    static int set_property(VTermProp property, VTermValue* value, void* user) {
        if (property == VTERM_PROP_CURSORVISIBLE) {
            static_cast<VirtualTerminal*>(user)->cursor_visible_ = value->boolean != 0;
        }
        return 1;
    }

    // Rows and columns count from 1 in this harness and from 0 in libvterm, so (1, 1) reads the
    // cell {0, 0}.
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
};

VirtualTerminal::VirtualTerminal(int rows, int columns)
    : impl_(std::make_unique<Impl>()), rows_(rows), columns_(columns) {
    impl_->vt = vterm_new(rows, columns);
    vterm_set_utf8(impl_->vt, 1);
    // The callbacks receive this object's address as their user pointer, so the terminal must stay
    // where it was constructed.
    vterm_output_set_callback(impl_->vt, &Impl::output, this);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    impl_->callbacks.sb_pushline = &Impl::push_line;
    impl_->callbacks.bell = &Impl::bell;
    impl_->callbacks.settermprop = &Impl::set_property;
    vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, this);
    // The reset comes after the callbacks are set, so that the properties it establishes are
    // reported to them.
    vterm_screen_reset(impl_->screen, 1);
}

VirtualTerminal::~VirtualTerminal() { vterm_free(impl_->vt); }

void VirtualTerminal::feed(std::string_view bytes) {
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
    vterm_screen_flush_damage(impl_->screen);
}

// The stored size bounds the loops of row_text() and screen_text(), so it has to change together
// with the emulator's grid.
void VirtualTerminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(impl_->vt, rows, columns);
}

// A cell that was never written holds 0 and reads as a blank. Only the first code point counts;
// combining marks after it are left out.
char32_t VirtualTerminal::code_point(int row, int column) const {
    VTermScreenCell cell = impl_->cell(row, column);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

namespace {

// Gives the palette index, -1 for the terminal's default colour and -2 for a direct RGB colour.
// The default is tested first because a default colour also carries an indexed or RGB value.
int colour_index(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

}  // namespace

CellColours VirtualTerminal::colours(int row, int column) const {
    VTermScreenCell cell = impl_->cell(row, column);
    CellColours colours;
    colours.foreground = colour_index(cell.fg, true);
    colours.background = colour_index(cell.bg, false);
    colours.blink = cell.attrs.blink != 0;
    colours.bold = cell.attrs.bold != 0;
    colours.reverse = cell.attrs.reverse != 0;
    return colours;
}

TerminalCursor VirtualTerminal::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &position);
    return {position.row + 1, position.col + 1};
}

#else  // no libvterm: a terminal that shows nothing

// Without the library each cell is a blank, so row_text() is empty for every row and no reply is
// ever produced. The size is still kept, so the shared functions below work unchanged.
struct VirtualTerminal::Impl {};

VirtualTerminal::VirtualTerminal(int rows, int columns) : rows_(rows), columns_(columns) {}
VirtualTerminal::~VirtualTerminal() = default;
void VirtualTerminal::feed(std::string_view) {}
void VirtualTerminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
}
char32_t VirtualTerminal::code_point(int, int) const { return U' '; }
CellColours VirtualTerminal::colours(int, int) const { return {}; }
TerminalCursor VirtualTerminal::cursor() const { return {}; }

#endif

std::string VirtualTerminal::take_replies() {
    std::string replies;
    // The swap empties replies_, so each reply is handed out once.
    replies.swap(replies_);
    return replies;
}

namespace {

// Puts the high bits into the lead byte and six bits into each byte that follows. U+2500 takes the
// third branch: 0xE0 | 2, 0x80 | 0x14 and 0x80 | 0, which is E2 94 80.
void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

}  // namespace

std::string VirtualTerminal::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) append_utf8(text, code_point(row, column));
    // Blanks at the end are cut whether the program wrote them or not, and an all-blank row
    // becomes empty. Expected texts must therefore have no trailing blanks.
    std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string VirtualTerminal::screen_text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d|", row);
        text += number;
        text += row_text(row);
        text += '\n';
    }
    return text;
}

// Looks within one row at a time, so a text that wraps onto the next row is not found.
bool VirtualTerminal::shows(std::string_view text) const {
    for (int row = 1; row <= rows_; ++row) {
        if (row_text(row).find(text) != std::string::npos) return true;
    }
    return false;
}

CellColours VirtualTerminal::pen_colours() {
    // The position is taken first because the blank lands there. That cell loses its character, so
    // its text should be read before this call. The literals are split because "\x1b7" would be
    // read as one longer hexadecimal escape.
    TerminalCursor at = cursor();
    // Saving the cursor saves the pen too; the blank is written with the
    // pen as the program left it.
    feed("\x1b" "7 \x1b" "8");
    return colours(at.row, at.column);
}

// --- terminal modes ---

namespace {

TerminalModes modes_of(int fd) {
    TerminalModes modes;
    termios raw{};
    // When the modes can't be read, the caller gets a default TerminalModes and no error.
    if (tcgetattr(fd, &raw) != 0) return modes;
    modes.input_flags = raw.c_iflag;
    modes.output_flags = raw.c_oflag;
    modes.control_flags = raw.c_cflag;
    modes.local_flags = raw.c_lflag;
    // Bounded by both the array and NCCS, as the two sizes may differ.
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
    // The cast makes the stream print a number; an unsigned char would come out as a character.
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

// After the streams are set up, stderr is the pseudo-terminal, so the message appears on the
// tested screen. _exit skips the exit handlers copied from the test process. It reads errno, so
// call it right after the failing call.
[[noreturn]] void child_fails(const char* what) {
    std::fprintf(stderr, "pty harness child: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

void redirect(const std::string& path, int fd, int flags) {
    int file = open(path.c_str(), flags, 0644);
    if (file < 0) child_fails(path.c_str());
    dup2(file, fd);
    close(file);
}

// In the child: the pseudo-terminal becomes the controlling terminal and the
// standard streams, then the program runs.
[[noreturn]] void run_child(const PtyOptions& options, int slave) {
    // Only a session leader without a terminal can take one as its controlling terminal, so this
    // precedes TIOCSCTTY. It also makes the child's pid its group number, which the session's
    // kill(-pid_) relies on.
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) child_fails("TIOCSCTTY");
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    if (slave > 2) close(slave);
    // The redirections replace streams already set to the terminal; standard error stays on the
    // terminal either way.
    if (!options.stdin_file.empty()) redirect(options.stdin_file, 0, O_RDONLY);
    if (!options.stdout_file.empty()) redirect(options.stdout_file, 1, O_WRONLY | O_CREAT | O_TRUNC);
    // Close-on-exec is not enough here: options.child runs without an exec and would otherwise
    // keep copies of the master and other inherited descriptors.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Ignored signals and the signal mask both survive fork and execve, so the program is given a
    // known state whatever the test process had set.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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
            // The session sees only the leader's status, so a death by signal is passed on in the
            // shell's way: SIGTERM (15) becomes exit status 143.
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        // Leaves the foreground group, which makes the program a background job of this terminal.
        setpgid(0, 0);
    }

    if (options.child) {
        int status = options.child();
        // _exit does not flush stdio, so what the function printed would be lost without this.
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
    // There is no PATH search, so the program must be given as a path. The environment is replaced
    // by the given one, with nothing added from the test process.
    execve(options.program.c_str(), argv.data(), envp.data());
    child_fails(options.program.c_str());
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("pty harness: " + what + ": " + std::strerror(errno));
}

}  // namespace

PtySession::PtySession(PtyOptions options)
    : options_(std::move(options)), terminal_(options_.rows, options_.columns) {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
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
    // Size and modes are settled before the fork: the program finds the right size on its first
    // query, and modes_before_ can't include a change it made.
    ioctl(master_, TIOCSWINSZ, &size);
    modes_before_ = modes_of(slave_);
    // Goes to the emulator alone; the program never sees these bytes.
    terminal_.feed(options_.terminal_preamble);

    // Buffered output would be duplicated by the fork and written a second time by the child's own
    // flush.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // The slave was opened close-on-exec; the child needs its own copy.
        int slave = dup(slave_);
        run_child(options_, slave);
    }
    // pump() reads until nothing is left and send() must not hang on a full terminal; both depend
    // on getting EAGAIN instead of blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        // The group is killed first, then the process itself in case it has not reached setsid()
        // and its group does not exist yet.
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
            // The program may be stuck writing output that nobody reads, and so not be reading its
            // input. Draining the output lets it go on, after which the rest is sent.
            pump(10);
        } else {
            // Another error ends the sending, and the remaining bytes are dropped without a
            // report.
            return;
        }
    }
}

void PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The emulator changes first, because the ioctl signals SIGWINCH and the program's redraw must
    // land on a grid of the new size.
    terminal_.resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Feeds whatever the program has written to both the raw record and the emulator. The result tells
// whether bytes arrived, not whether the program still runs; the timeout covers only the wait for
// the first of them.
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
        // The replies are taken out before they are sent, since send() may call pump() again and
        // would otherwise send them twice. Unwanted replies are discarded here too.
        std::string replies = terminal_.take_replies();
        if (!replies.empty() && options_.answer_queries) send(replies);
    }
    return got;
}

// Collects the process at most once and fills result_ from it. Without blocking, wait4 gives 0 for
// a program still running, and result_ stays untouched.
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
    // User and system time together: 300000 and 200000 microseconds with no whole seconds give
    // 0.5.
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
        // Tested before the clock, so a condition that already holds succeeds even with a timeout
        // of zero.
        if (done(terminal_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!pump(10) && !running()) {
            // Ended: whatever it wrote has been read.
            while (pump(20)) {
            }
            // The last output may have fulfilled the condition, so it is tested once more after
            // the drain.
            return done(terminal_);
        }
    }
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&](const VirtualTerminal& terminal) { return terminal.shows(text); }, timeout);
}

// Returns after `quiet` without output or at the timeout, and does not tell which. The quiet time
// starts with the call, so a program that writes nothing also has to wait it out.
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
        // Key mode means that both line editing and echo are off; one of them alone is not enough.
        if (!modes.canonical() && !modes.echo()) return true;
        if (std::chrono::steady_clock::now() >= deadline || !running()) return false;
        // Reading on keeps a program that is still drawing from blocking before it changes the
        // modes.
        pump(5);
    }
}

ExitResult PtySession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A program that overstays is killed and collected, so the result is filled in that
            // case too, with timed_out set beside it.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            reap(true);
            result_.timed_out = true;
            break;
        }
        pump(10);
    }
    // Output written just before the end may still be in the terminal; it is read so that the
    // screen is final when the result is returned.
    while (pump(20)) {
    }
    return result_;
}

TerminalModes PtySession::modes_now() const { return modes_of(slave_); }

bool in_terminal_foreground() {
    // Judges the calling process by its standard input; tcgetpgrp gives -1 when that is not its
    // controlling terminal, and the answer is then no.
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == getpgrp();
}

// Splits at "\r\n" and trims as row_text() does: "ab  \r\ncd" gives "ab" and "cd". A final "\r\n"
// adds no empty row, while one in the middle does.
std::vector<std::string> rows_of_lines(std::string_view text) {
    std::vector<std::string> rows;
    while (!text.empty()) {
        std::size_t end = text.find("\r\n");
        std::string row(text.substr(0, end));
        // For a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(std::move(row));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return rows;
}

::testing::AssertionResult rows_read(const VirtualTerminal& terminal, int first_row,
                                     const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        int row = first_row + static_cast<int>(i);
        // A row past the bottom gets a text of its own, so the comparison fails with a message
        // instead of reading outside the grid.
        std::string shown = row <= terminal.rows() ? terminal.row_text(row) : "(beyond the last row)";
        if (shown != rows[i]) {
            return ::testing::AssertionFailure() << "row " << row << " reads \"" << shown << "\", expected \""
                                                 << rows[i] << "\"\n" << terminal.screen_text();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace chrsub::testing
