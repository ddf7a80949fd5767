// Console services of the host: the display, the keyboard, the clock, the
// standard streams and the process. The POSIX implementation drives a
// terminal; tests use a recording fake (tests/support/fake_console_host.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/display_grid.hpp"

namespace chrsub::platform {

// A local time of day as the clock tells it.
struct LocalTime {
    int hours = 0;       // 0-23
    int minutes = 0;     // 0-59
    int seconds = 0;     // 0-59
    int hundredths = 0;  // 0-99
};

// One key press as the PC keyboard reports it: an ordinary key has its
// character code; an extended key has character 0 and its scan code.
struct KeyEvent {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A cursor position in the program's 80 x 25 cells.
struct CursorPosition {
    int row = 25;    // 1-25, in the 25 rows the program uses
    int column = 1;  // 1-80
};

// No service fails towards its caller: what the host cannot do it leaves
// undone, as each service says.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;

    // --- standard streams: fixed once, at start ---
    // Whether standard input, and standard output, is a terminal.
    virtual bool input_is_terminal() = 0;
    virtual bool output_is_terminal() = 0;
    // Whether standard output is a terminal that can show the 80 x 25
    // display: its type named and not "dumb", at least 80 columns and 24
    // rows. When not, the screen is written as a stream, on a terminal too;
    // keys still come from the terminal of standard input.
    virtual bool display_possible() = 0;

    // --- display (only when display_possible) ---
    // Where the terminal's cursor stands at start, mapped into the program's
    // 25 rows. Asked of the terminal only in its foreground; a terminal that
    // does not answer within about 200 ms gives column 1 of the last row.
    virtual CursorPosition start_cursor() = 0;
    // Draws what changed in the grid (scrolls, dirty cells, bells, cursor) and
    // clears the marks. Unless `now`, drawing may be put off: at most about
    // 1/30 s after the first change not yet drawn, and never past a later call
    // with `now` true.
    virtual void present(DisplayGrid& grid, bool now) = 0;
    // Gives the terminal back as it was at start (modes, cursor visible,
    // colours reset); the text on it stays.
    virtual void put_back_display() = 0;

    // --- standard output as a byte stream (stream mode and the error report) ---
    // Bytes in order; may be held briefly like the display (same 1/30 s rule).
    // A failed write is ignored.
    virtual void write_output(std::string_view bytes) = 0;
    // Writes everything held back now: display changes first are the caller's job.
    virtual void flush_output() = 0;
    // One line (without its end) on standard error, in the host's form,
    // unless standard error writes where standard output does (the same
    // file or the same terminal), whose bytes stay the screen's. A failed
    // write is ignored.
    virtual void write_diagnostic(std::string_view line) = 0;

    // --- keyboard ---
    // The terminal source. Raw mode (no echo, no line editing, Ctrl+C a key)
    // is on only between begin_key_wait and end_key_wait.
    virtual void begin_key_wait() = 0;
    virtual void end_key_wait() = 0;
    // The next key already typed, without waiting; nothing when none is
    // waiting. A terminal's escape sequences arrive as one key each.
    virtual std::optional<KeyEvent> take_key() = 0;
    // Sleeps, using no CPU, until a key may be there.
    virtual void wait_for_key() = 0;
    // The standard-input source: one byte, waiting for it; false at the end
    // of the input (a read error counts as the end).
    virtual bool read_input_byte(char& byte) = 0;
    // The prompt after an error: keys typed ahead are discarded, then one key
    // is read without echo.
    virtual void flush_and_read_key() = 0;
    // True when the program is in its terminal's foreground process group.
    virtual bool in_foreground() = 0;

    // --- clock ---
    // The local time of day, to the hundredth of a second.
    virtual LocalTime local_time() = 0;

    // --- process ---
    // Holds the break key (and the signals that end the process) off while
    // `held`; a signal that came meanwhile takes effect when released.
    virtual void hold_break(bool held) = 0;
};

}  // namespace chrsub::platform
