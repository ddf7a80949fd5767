#include "console/keyboard.hpp"

#include <array>

#include "base/byte_table.hpp"
#include "runtime/end_sequence.hpp"

namespace chrsub::console {
namespace {

// The extended keys of the PC keyboard that the poll hands on.
constexpr auto recognised_scans = std::to_array<base::ByteRange>({
    {3, 3},       // Ctrl+2 (code 0 typed as a key)
    {15, 15},     // Shift+Tab
    {16, 25},     // Alt+Q W E R T Y U I O P
    {30, 38},     // Alt+A S D F G H J K L
    {44, 50},     // Alt+Z X C V B N M
    {59, 68},     // F1-F10
    {71, 73},     // Home, Up, PgUp
    {75, 75},     // Left
    {77, 77},     // Right
    {79, 83},     // End, Down, PgDn, Ins, Del
    {84, 113},    // Shift+, Ctrl+, Alt+F1-F10
    {114, 119},   // Ctrl+PrtSc, Ctrl+Left, Ctrl+Right, Ctrl+End, Ctrl+PgDn, Ctrl+Home
    {120, 131},   // Alt+1 to Alt+0, Alt+-, Alt+=
    {132, 132},   // Ctrl+PgUp
    {133, 140},   // F11, F12 and their Shift, Ctrl, Alt forms
});

constexpr base::ByteTable recognised_table = base::byte_table(recognised_scans);

// The character code that a terminal never means as a key.
constexpr unsigned char discarded_character = 253;

std::string poll_keyboard(platform::ConsoleHost& host) {
    for (;;) {
        std::optional<platform::KeyEvent> key = host.take_key();
        if (!key) return {};
        // What the break combination leaves behind; a key after it still counts.
        if (key->character == 0 && key->scan == 0) continue;
        if (key->character == 0) {
            if (!recognised_table[key->scan]) return {};
            return std::string{'\0', static_cast<char>(key->scan)};
        }
        // A terminal sends no extended-layout prefix, so 224 and 240 are
        // ordinary keys here (bytes of the keyboard's own character set).
        if (key->character == discarded_character) return {};
        return std::string(1, static_cast<char>(key->character));
    }
}

std::string poll_standard_input(platform::ConsoleHost& host) {
    char byte = 0;
    if (!host.read_input_byte(byte)) runtime::end_program(0);
    return std::string(1, byte);
}

// Leaves key mode however the wait ends.
class KeyWait {
public:
    explicit KeyWait(platform::ConsoleHost& host) : host_(host) { host_.begin_key_wait(); }
    ~KeyWait() { host_.end_key_wait(); }
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;

private:
    platform::ConsoleHost& host_;
};

}  // namespace

std::string wait_for_key(platform::ConsoleHost& host, Screen& screen, bool input_is_console) {
    screen.flush();
    // Standard input waits inside the read; only the terminal needs key mode.
    if (!input_is_console) return poll_standard_input(host);
    KeyWait key_mode(host);
    for (;;) {
        std::string key = poll_keyboard(host);
        if (!key.empty()) return key;
        host.wait_for_key();
    }
}

}  // namespace chrsub::console
