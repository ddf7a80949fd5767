/*
 * Records what a program shows and writes, and feeds it keys and input bytes from queues that a
 * test fills. Display, output and prompt calls share one `events` list, so their order can be
 * checked across kinds. A key passes through two queues: wait_for_key moves one from
 * `keys_arriving` to `keys`, where take_key finds it.
 */
#include "support/fake_console_host.hpp"

namespace chrsub::testing {

void FakeConsoleHost::present(platform::DisplayGrid& grid, bool now) {
    ++present_calls;
    if (now) ++forced_presents;
    // Copied before mark_drawn works on the grid, so the marks can still be looked at afterwards.
    received = grid;
    if (defer_drawing && !now) {
        events.emplace_back("present");
        return;
    }
    scrolls += grid.pending_scrolls;
    bells += grid.pending_bells;
    platform::mark_drawn(grid);
    shown = grid;
    events.emplace_back("present");
}

void FakeConsoleHost::put_back_display() {
    ++put_back_calls;
    events.emplace_back("put_back");
}

void FakeConsoleHost::write_output(std::string_view bytes) {
    output.append(bytes);
    events.emplace_back("write");
}

void FakeConsoleHost::flush_output() { events.emplace_back("flush"); }

void FakeConsoleHost::begin_key_wait() { ++key_waits_begun; }

void FakeConsoleHost::end_key_wait() { ++key_waits_ended; }

std::optional<platform::KeyEvent> FakeConsoleHost::take_key() {
    if (keys.empty()) return std::nullopt;
    platform::KeyEvent key = keys.front();
    keys.pop_front();
    return key;
}

void FakeConsoleHost::wait_for_key() {
    ++key_wait_sleeps;
    // With nothing left to arrive this returns at once, and only the counter shows the wait.
    if (!keys_arriving.empty()) {
        keys.push_back(keys_arriving.front());
        keys_arriving.pop_front();
    }
}

bool FakeConsoleHost::read_input_byte(char& byte) {
    if (input_bytes.empty()) return false;
    byte = input_bytes.front();
    input_bytes.pop_front();
    return true;
}

void FakeConsoleHost::flush_and_read_key() {
    ++flush_and_read_key_calls;
    events.emplace_back("prompt_key");
}

void FakeConsoleHost::hold_break(bool held) { break_holds.push_back(held); }

}  // namespace chrsub::testing
