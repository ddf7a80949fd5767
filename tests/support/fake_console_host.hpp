// A console host for tests: records what the program shows and writes,
// serves key bytes and standard input from queues, and tells a set time.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/console_host.hpp"

namespace chrsub::testing {

class FakeConsoleHost : public platform::ConsoleHost {
public:
    // Settings a test may change before use.
    bool input_terminal = false;
    bool output_terminal = false;
    // Whether an output terminal can show the display (its type and size).
    bool terminal_shows_display = true;
    bool foreground = true;
    platform::CursorPosition cursor_at_start{1, 1};
    platform::LocalTime time{12, 0, 0, 0};
    // Like a batching renderer between frames: present(grid, false) only
    // records, leaving the marks, scrolls and bells in the grid for a later
    // present(grid, true).
    bool defer_drawing = false;

    // What the program did.
    std::string output;             // every byte given to write_output
    std::vector<std::string> diagnostics;  // every line given to write_diagnostic
    int present_calls = 0;
    int forced_presents = 0;        // present(..., true)
    platform::DisplayGrid shown;    // the grid as of the last present
    platform::DisplayGrid received; // the grid as the last present got it, marks included
    int scrolls = 0;                // pending_scrolls drawn, summed over the presents
    int bells = 0;
    int key_waits_begun = 0;
    int key_waits_ended = 0;
    int flush_and_read_key_calls = 0;
    int put_back_calls = 0;
    std::vector<bool> break_holds;  // each hold_break(held) in order
    std::vector<std::string> events;  // "present", "write", "flush", "put_back", "prompt_key"...

    // Inputs.
    std::deque<platform::KeyEvent> keys;  // terminal key source
    int key_wait_sleeps = 0;
    std::deque<platform::KeyEvent> keys_arriving;  // each wait_for_key moves the next into keys
    std::deque<char> input_bytes;   // standard-input source; empty = end of input

    bool input_is_terminal() override { return input_terminal; }
    bool output_is_terminal() override { return output_terminal; }
    bool display_possible() override { return output_terminal && terminal_shows_display; }
    platform::CursorPosition start_cursor() override { return cursor_at_start; }
    void present(platform::DisplayGrid& grid, bool now) override;
    void put_back_display() override;
    void write_output(std::string_view bytes) override;
    void write_diagnostic(std::string_view line) override { diagnostics.emplace_back(line); }
    void flush_output() override;
    void begin_key_wait() override;
    void end_key_wait() override;
    std::optional<platform::KeyEvent> take_key() override;
    void wait_for_key() override;
    bool read_input_byte(char& byte) override;
    void flush_and_read_key() override;
    bool in_foreground() override { return foreground; }
    platform::LocalTime local_time() override { return time; }
    void hold_break(bool held) override;
};

}  // namespace chrsub::testing
