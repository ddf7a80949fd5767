// The console services on Linux: the program's display drawn on the terminal
// of standard output with escape sequences (in batches, about 1/30 s apart), keys read from the terminal of standard input in raw mode only
// while the program waits for one, standard output as a buffered byte
// stream, the local clock and the break key held off around the finish.
// Whenever it has the terminal's modes changed, SIGHUP, SIGTERM, SIGINT and
// SIGQUIT put them back before they end the process, SIGTSTP before it stops
// it, and SIGCONT in the foreground changes them again (posix_signal_restore.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console_host.hpp"
#include "posix/posix_output.hpp"
#include "terminal/terminal_keys.hpp"
#include "terminal/terminal_renderer.hpp"

namespace chrsub::posix {

struct PosixConsoleOptions {
    int input_fd = 0;
    int output_fd = 1;
    int error_fd = 2;
    // Where the cursor question is answered when the input is not the
    // terminal; empty: the question is not asked then.
    std::string terminal_path = "/dev/tty";
    // Glyphs in UTF-8 or ASCII stand-ins; unset: as the locale's character
    // set, read when the display is first drawn.
    std::optional<bool> utf8;
    // The terminal's type; unset: TERM (empty when TERM is not set).
    std::optional<std::string> terminal_type;
    // Cells in their colours; unset: unless NO_COLOR is set and not empty.
    std::optional<bool> colour;
    // The least time between two drawings, and between two writes of held
    // output: about 30 a second. Tests set their own, long or short.
    std::chrono::nanoseconds batch_interval = std::chrono::milliseconds(33);
};

class PosixConsoleHost final : public platform::ConsoleHost {
public:
    // Standard input and output and /dev/tty, glyphs as the locale says,
    // the terminal's type and colours as the environment says.
    PosixConsoleHost();
    explicit PosixConsoleHost(PosixConsoleOptions options);
    // Writes what is still held and gives the terminal its modes back if a
    // key wait is still on.
    ~PosixConsoleHost() override;

    PosixConsoleHost(const PosixConsoleHost&) = delete;
    PosixConsoleHost& operator=(const PosixConsoleHost&) = delete;

    bool input_is_terminal() override { return input_terminal_; }
    bool output_is_terminal() override { return output_terminal_; }
    // Decided at start, from the type and the size the terminal had then.
    bool display_possible() override { return display_possible_; }

    // Asked once, of the terminal in the foreground only, within about
    // 200 ms; otherwise column 1 of the last row. Later calls give the same.
    platform::CursorPosition start_cursor() override;
    // Unless `now`, draws only when the last drawing is a batch interval old
    // (seen a few milliseconds late at most while calls keep their pace); the
    // call that does not draw costs a clock read at most once in 16 calls.
    // Rereads the terminal's size at every drawing.
    void present(platform::DisplayGrid& grid, bool now) override;
    // Colours reset, cursor visible, the terminal's modes as at start; the
    // text and the cursor stay where they are.
    void put_back_display() override;

    // Held in the one output buffer with the drawing, written when it grows
    // large or a batch interval after the last write. Failed writes are ignored.
    void write_output(std::string_view bytes) override;
    void write_diagnostic(std::string_view line) override;
    void flush_output() override;

    // Raw mode on the input terminal (no echo, no line editing, Ctrl+C the
    // key 3) until end_key_wait, which puts back exactly the modes before.
    void begin_key_wait() override;
    void end_key_wait() override;
    // Reads what the terminal has sent, without waiting; one key per call. A
    // lone ESC is given once nothing followed it for 30 ms.
    std::optional<platform::KeyEvent> take_key() override;
    // Sleeps until input arrives (or a held ESC has waited long enough).
    void wait_for_key() override;
    // One byte of standard input, waiting for it; false at its end or on an
    // error.
    bool read_input_byte(char& byte) override;
    // Writes what is held, pauses briefly, discards typed-ahead input, and
    // reads one key (all of its bytes) in raw mode; modes put back after. Does
    // nothing when the input is no terminal or the program is not in its
    // foreground.
    void flush_and_read_key() override;
    bool in_foreground() override;

    platform::LocalTime local_time() override;

    // Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT while held; one that came
    // meanwhile takes effect on release.
    void hold_break(bool held) override;

private:
    struct Modes;

    terminal::TerminalSize read_size() const;
    std::optional<platform::CursorPosition> ask_cursor();
    terminal::TerminalRenderer& renderer_for_drawing();
    void make_renderer(terminal::TerminalSize size, platform::CursorPosition cursor);
    void draw(platform::DisplayGrid& grid);
    [[gnu::noinline]] void present_if_due(platform::DisplayGrid& grid, bool now);
    [[gnu::noinline]] void write_long_output(std::string_view bytes);
    [[gnu::noinline]] void flush_output_if_due();
    void read_available_keys();
    // Hands bytes read from the terminal to the key decoder.
    void take_key_bytes(std::string_view bytes);
    bool keys_quiet() const;

    PosixConsoleOptions options_;
    bool input_terminal_ = false;
    bool output_terminal_ = false;
    bool display_possible_ = false;
    bool colour_ = true;

    // When the held drawing or output is due: a deadline on the coarse clock,
    // which is read only now and then while calls come faster than it moves.
    struct BatchDeadline {
        std::int64_t at_ns = 0;
        std::int64_t last_look_ns = -1;
        int calls_between_looks = 0;
        int calls_until_look = 0;

        // Inline: most calls only count down to the next look.
        bool passed() { return !counting_down() && look(); }
        // Counts one call; false when the clock is to be looked at.
        bool counting_down() {
            if (calls_until_look <= 0) return false;
            --calls_until_look;
            return true;
        }
        [[gnu::noinline]] bool look();
        void restart(std::int64_t interval_ns);
    };

    OutputChannel output_;
    std::string drawing_;  // one batch of the renderer's, reused
    BatchDeadline next_draw_;
    BatchDeadline next_output_;

    std::optional<terminal::TerminalRenderer> renderer_;

    terminal::KeyDecoder keys_;
    std::int64_t last_key_byte_ns_ = 0;
    bool input_ended_ = false;

    std::unique_ptr<Modes> modes_;
};

}  // namespace chrsub::posix
