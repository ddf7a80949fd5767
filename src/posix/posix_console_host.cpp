#include "posix/posix_console_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>

#include "posix/posix_clock.hpp"
#include "posix/posix_signal_restore.hpp"
#include "posix/posix_terminal_modes.hpp"
#include "posix/standard_streams.hpp"
#include "terminal/terminal_geometry.hpp"

namespace chrsub::posix {

using platform::CursorPosition;
using platform::DisplayGrid;
using platform::KeyEvent;
using platform::LocalTime;
namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;
// The most calls between two looks at the clock, while they come quickly.
constexpr int max_calls_between_looks = 15;
// Output held in the buffer beyond this is written at once.
constexpr std::size_t output_buffer_limit = 64 * 1024;
// How long the terminal gets to say where its cursor is.
constexpr std::int64_t cursor_question_ns = 200 * ns_per_ms;
// How long after an ESC the rest of a sequence may come.
constexpr std::int64_t escape_wait_ns = 30 * ns_per_ms;
// The pause between the prompt and discarding typed-ahead keys.
constexpr int prompt_pause_ms = 100;

constexpr std::string_view cursor_question = "\x1b[6n";
constexpr std::string_view plain_terminal = "\x1b[0m\x1b[?25h";

void close_quietly(int fd) {
    if (fd >= 0) close(fd);
}

// Waits for input on fd for up to `timeout_ms` (-1: no limit); false when
// none came.
bool wait_readable(int fd, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    int result = poll(&ready, 1, timeout_ms);
    return result > 0;
}

bool foreground_of(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group != -1 && group == getpgrp();
}

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// What one read of the bytes waiting on a terminal gave.
struct KeyRead {
    std::string_view bytes;  // none when a signal cut the read short
    bool more = true;        // false at the end of the input or after a failure
    bool ended = false;      // the end of the input
};

KeyRead read_key_bytes(int fd, std::span<char> buffer) {
    ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count > 0) return {std::string_view(buffer.data(), static_cast<std::size_t>(count))};
    if (count < 0 && errno == EINTR) return {};
    return {{}, false, count == 0};
}

int ms_until(std::int64_t deadline_ns) {
    std::int64_t left = deadline_ns - monotonic_ns();
    if (left <= 0) return 0;
    return static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
}

}  // namespace

// The terminal modes at start, the ones saved around a key wait with the
// signals that put them back meanwhile, and the signal mask saved while the
// break key is held.
struct PosixConsoleHost::Modes {
    std::optional<termios> at_start;
    std::optional<termios> before_key_wait;
    std::optional<RestoreModesOnSignal> during_key_wait;
    bool changed = false;
    bool break_held = false;
    sigset_t mask_before_hold{};
};

PosixConsoleHost::PosixConsoleHost() : PosixConsoleHost(PosixConsoleOptions{}) {}

PosixConsoleHost::PosixConsoleHost(PosixConsoleOptions options)
    : options_(std::move(options)), output_(options_.output_fd), modes_(std::make_unique<Modes>()) {
    input_terminal_ = isatty(options_.input_fd) == 1;
    output_terminal_ = isatty(options_.output_fd) == 1;
    colour_ = options_.colour.value_or(environment_value("NO_COLOR").empty());
    if (output_terminal_) {
        const std::string type = options_.terminal_type.value_or(environment_value("TERM"));
        display_possible_ = terminal::can_show_model(type, read_size());
    }
    if (input_terminal_) modes_->at_start = read_terminal_modes(options_.input_fd);
    tzset();
}

PosixConsoleHost::~PosixConsoleHost() {
    end_key_wait();
    hold_break(false);
    flush_output();
}

// --- batches ---

// A read of the coarse clock costs more than the rest of a call that only
// holds its bytes, and most calls come far faster than that clock moves (one
// tick is a few milliseconds). While two looks in a row find the same tick,
// the next look waits for twice as many calls (up to 16); a look that finds
// the clock moved looks again at the next call. So a deadline is seen at
// most about two ticks late while the calls keep their pace, and at most 16
// calls late when they suddenly slow down.
bool PosixConsoleHost::BatchDeadline::look() {
    const std::int64_t now = coarse_monotonic_ns();
    calls_between_looks =
        now == last_look_ns ? std::min(2 * calls_between_looks + 1, max_calls_between_looks) : 0;
    calls_until_look = calls_between_looks;
    last_look_ns = now;
    return now >= at_ns;
}

void PosixConsoleHost::BatchDeadline::restart(std::int64_t interval_ns) {
    at_ns = coarse_monotonic_ns() + interval_ns;
}

// --- display ---

terminal::TerminalSize PosixConsoleHost::read_size() const {
    winsize size{};
    if (ioctl(options_.output_fd, TIOCGWINSZ, &size) != 0) return {};
    return terminal::known_size(size.ws_row, size.ws_col);
}

CursorPosition PosixConsoleHost::start_cursor() {
    if (renderer_) return renderer_->start_cursor();
    terminal::TerminalSize size = read_size();
    CursorPosition terminal_cursor{size.rows, 1};
    if (output_terminal_) {
        if (auto asked = ask_cursor()) terminal_cursor = *asked;
    }
    make_renderer(size, terminal_cursor);
    return renderer_->start_cursor();
}

// The question goes to the output terminal; the answer comes on the input
// terminal, or on /dev/tty when the input is redirected. Keys typed before
// the answer are kept for the keyboard.
std::optional<CursorPosition> PosixConsoleHost::ask_cursor() {
    int fd = -1;
    bool opened = false;
    if (input_terminal_) {
        fd = options_.input_fd;
    } else if (!options_.terminal_path.empty()) {
        fd = open(options_.terminal_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        opened = fd >= 0;
    }
    if (fd < 0) return std::nullopt;
    std::optional<termios> before = foreground_of(fd) ? read_terminal_modes(fd) : std::nullopt;
    if (!before) {
        if (opened) close_quietly(fd);
        return std::nullopt;
    }
    std::string answer;
    std::optional<terminal::CursorReport> report;
    {
        const termios asking = question_modes(*before);
        RestoreModesOnSignal on_signal(fd, *before, asking);
        write_terminal_modes(fd, asking, TCSANOW);
        output_.append(cursor_question);
        output_.flush();

        const std::int64_t deadline = monotonic_ns() + cursor_question_ns;
        while (!report) {
            int wait = ms_until(deadline);
            if (wait <= 0 || !wait_readable(fd, wait)) break;
            char buffer[256];
            KeyRead got = read_key_bytes(fd, buffer);
            if (!got.more) break;
            answer.append(got.bytes);
            report = terminal::find_cursor_report(answer);
        }
        write_terminal_modes(fd, *before, TCSANOW);
    }
    if (opened) close_quietly(fd);

    if (input_terminal_) {
        if (report) answer.erase(report->begin, report->end - report->begin);
        if (!answer.empty()) take_key_bytes(answer);
    }
    if (!report || report->row < 1 || report->column < 1) return std::nullopt;
    return CursorPosition{report->row, report->column};
}

terminal::TerminalRenderer& PosixConsoleHost::renderer_for_drawing() {
    if (!renderer_) {
        // Drawing without the question first: the cursor is taken to be on
        // the last row.
        terminal::TerminalSize size = read_size();
        make_renderer(size, CursorPosition{size.rows, 1});
    }
    return *renderer_;
}

// The locale is read only here, for the display's glyphs.
void PosixConsoleHost::make_renderer(terminal::TerminalSize size, CursorPosition cursor) {
    renderer_.emplace(size, cursor, options_.utf8.value_or(locale_is_utf8()), colour_);
}

// Most calls only count down to the next look at the clock and return,
// without a further call (bench/terminal_bench.cpp, BM_PresentNotDue).
void PosixConsoleHost::present(DisplayGrid& grid, bool now) {
    if (!now && (!grid.changed || next_draw_.counting_down())) return;
    present_if_due(grid, now);
}

void PosixConsoleHost::present_if_due(DisplayGrid& grid, bool now) {
    if (now || next_draw_.look()) draw(grid);
}

void PosixConsoleHost::draw(DisplayGrid& grid) {
    terminal::TerminalRenderer& renderer = renderer_for_drawing();
    renderer.resize(read_size());
    renderer.render(grid, drawing_);
    output_.append(drawing_);
    drawing_.clear();
    flush_output();
    next_draw_.restart(options_.batch_interval.count());
}

void PosixConsoleHost::put_back_display() {
    if (output_terminal_) output_.append(plain_terminal);
    flush_output();
    end_key_wait();
    if (modes_->changed && modes_->at_start && foreground_of(options_.input_fd)) {
        write_terminal_modes(options_.input_fd, *modes_->at_start, TCSANOW);
    }
}

// --- standard output ---

// A short piece (the running count) is only held, until the buffer fills or
// the deadline passes.
void PosixConsoleHost::write_output(std::string_view bytes) {
    if (!output_.append_if_short(bytes)) {
        write_long_output(bytes);
        return;
    }
    // Bytes that the renderer did not send move the terminal's cursor.
    if (renderer_) renderer_->forget_cursor();
    if (output_.size() < output_buffer_limit && next_output_.counting_down()) return;
    flush_output_if_due();
}

namespace {

// The same open file, or the same terminal through two opens.
bool same_destination(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return true;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    return S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

void PosixConsoleHost::write_diagnostic(std::string_view line) {
    if (same_destination(options_.output_fd, options_.error_fd)) return;
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t put = ::write(options_.error_fd, rest.data(), rest.size());
        if (put > 0) {
            rest.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void PosixConsoleHost::write_long_output(std::string_view bytes) {
    if (renderer_) renderer_->forget_cursor();
    // A running count's piece goes out at once anyway.
    if (bytes.size() >= output_buffer_limit) {
        output_.append_and_flush(bytes);
        next_output_.restart(options_.batch_interval.count());
        return;
    }
    output_.append(bytes);
    flush_output_if_due();
}

void PosixConsoleHost::flush_output_if_due() {
    if (output_.size() >= output_buffer_limit || next_output_.passed()) flush_output();
}

[[gnu::noinline]] void PosixConsoleHost::flush_output() {
    if (!output_.empty()) output_.flush();
    next_output_.restart(options_.batch_interval.count());
}

// --- keyboard ---

void PosixConsoleHost::begin_key_wait() {
    if (!input_terminal_ || modes_->before_key_wait) return;
    modes_->before_key_wait = read_terminal_modes(options_.input_fd);
    if (!modes_->before_key_wait) return;
    modes_->changed = true;
    const termios keys = key_modes(*modes_->before_key_wait);
    modes_->during_key_wait.emplace(options_.input_fd, *modes_->before_key_wait, keys);
    write_terminal_modes(options_.input_fd, keys, TCSANOW);
}

void PosixConsoleHost::end_key_wait() {
    if (!modes_->before_key_wait) return;
    write_terminal_modes(options_.input_fd, *modes_->before_key_wait, TCSANOW);
    modes_->during_key_wait.reset();
    modes_->before_key_wait.reset();
}

void PosixConsoleHost::read_available_keys() {
    // Bounded, so that a terminal flooding input cannot hold the caller.
    for (int reads = 0; reads < 16 && wait_readable(options_.input_fd, 0); ++reads) {
        char buffer[256];
        KeyRead got = read_key_bytes(options_.input_fd, buffer);
        // A terminal that has hung up reads as empty for ever.
        if (got.ended) input_ended_ = true;
        if (!got.more) break;
        if (got.bytes.empty()) continue;
        take_key_bytes(got.bytes);
        if (got.bytes.size() < sizeof buffer) break;
    }
}

void PosixConsoleHost::take_key_bytes(std::string_view bytes) {
    keys_.push(bytes);
    last_key_byte_ns_ = monotonic_ns();
}

bool PosixConsoleHost::keys_quiet() const { return monotonic_ns() - last_key_byte_ns_ >= escape_wait_ns; }

std::optional<KeyEvent> PosixConsoleHost::take_key() {
    if (!input_terminal_) return std::nullopt;
    if (!input_ended_) read_available_keys();
    if (auto key = keys_.take(false)) return key;
    if (keys_.awaiting_more() && keys_quiet()) return keys_.take(true);
    return std::nullopt;
}

void PosixConsoleHost::wait_for_key() {
    if (!input_terminal_) return;
    if (input_ended_) {
        // Nothing will come; sleep rather than spin.
        poll(nullptr, 0, 100);
        return;
    }
    int timeout = -1;
    if (keys_.awaiting_more()) {
        timeout = ms_until(last_key_byte_ns_ + escape_wait_ns);
    } else if (keys_.holds_bytes()) {
        return;
    }
    wait_readable(options_.input_fd, timeout);
}

bool PosixConsoleHost::read_input_byte(char& byte) {
    for (;;) {
        ssize_t count = read(options_.input_fd, &byte, 1);
        if (count == 1) return true;
        if (count < 0 && errno == EINTR) continue;
        return false;
    }
}

void PosixConsoleHost::flush_and_read_key() {
    flush_output();
    if (!input_terminal_ || !foreground_of(options_.input_fd)) return;
    std::optional<termios> before = read_terminal_modes(options_.input_fd);
    if (!before) return;
    poll(nullptr, 0, prompt_pause_ms);
    modes_->changed = true;
    termios raw = key_modes(*before);
    raw.c_cc[VMIN] = 1;
    // Lives until the modes are back, the function's last step.
    RestoreModesOnSignal on_signal(options_.input_fd, *before, raw);
    // TCSAFLUSH discards what was typed before the modes change, so a key
    // pressed once raw mode is on always counts.
    write_terminal_modes(options_.input_fd, raw, TCSAFLUSH);
    keys_.clear();

    // Every byte of the key is read, so none of an escape sequence is left
    // for the shell.
    bool got_bytes = false;
    for (;;) {
        int timeout = -1;
        if (got_bytes) {
            if (!keys_.awaiting_more()) break;
            timeout = ms_until(last_key_byte_ns_ + escape_wait_ns);
            if (timeout <= 0) break;
        }
        if (!wait_readable(options_.input_fd, timeout)) {
            if (got_bytes) break;
            continue;
        }
        char buffer[64];
        KeyRead got = read_key_bytes(options_.input_fd, buffer);
        if (!got.more) break;
        if (got.bytes.empty()) continue;
        take_key_bytes(got.bytes);
        got_bytes = true;
    }
    keys_.clear();
    write_terminal_modes(options_.input_fd, *before, TCSANOW);
}

bool PosixConsoleHost::in_foreground() {
    if (input_terminal_) return foreground_of(options_.input_fd);
    if (output_terminal_) return foreground_of(options_.output_fd);
    return false;
}

// --- clock and process ---

LocalTime PosixConsoleHost::local_time() { return local_time_now(); }

void PosixConsoleHost::hold_break(bool held) {
    if (held == modes_->break_held) return;
    if (held) {
        sigset_t breaks;
        sigemptyset(&breaks);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&breaks, signal_number);
        sigprocmask(SIG_BLOCK, &breaks, &modes_->mask_before_hold);
    } else {
        sigprocmask(SIG_SETMASK, &modes_->mask_before_hold, nullptr);
    }
    modes_->break_held = held;
}

}  // namespace chrsub::posix
