// Any bytes as a terminal's key input: the decoder gives only keys the PC
// keyboard has, holds no more than one unfinished key, never holds bytes it
// is not waiting to finish (the console host would then spin instead of
// sleeping), gives up everything once the input goes quiet, and gives the
// same keys however the bytes are cut into reads. Input without ESC comes
// out byte for byte. The first byte picks the size of the reads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/console_host.hpp"
#include "terminal/terminal_keys.hpp"

namespace {

using chrsub::platform::KeyEvent;
using chrsub::terminal::KeyDecoder;

[[noreturn]] void fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "%s (key %zu)\n", what, at);
    std::abort();
}

// The PC scan codes that come without a character: Ctrl+2, Alt and a
// letter, digit or punctuation key, the function keys, the cursor and
// editing keys and keypad 5, alone and with Shift, Ctrl or Alt.
constexpr std::array<bool, 256> make_extended_scans() {
    std::array<bool, 256> scans{};
    auto mark = [&scans](int first, int last) {
        for (int scan = first; scan <= last; ++scan) scans[static_cast<std::size_t>(scan)] = true;
    };
    mark(3, 3);      // Ctrl+2
    mark(14, 28);    // Alt+Backspace, Shift+Tab, Alt+Q to Alt+], Alt+Enter
    mark(30, 41);    // Alt+A to Alt+', Alt+`
    mark(43, 53);    // Alt+\, Alt+Z to Alt+/
    mark(59, 68);    // F1-F10
    mark(71, 73);    // Home, Up, PgUp
    mark(75, 77);    // Left, keypad 5, Right
    mark(79, 83);    // End, Down, PgDn, Ins, Del
    mark(84, 113);   // F1-F10 with Shift, Ctrl, Alt
    mark(115, 141);  // Ctrl with cursor keys, Alt+1 to Alt+=, Ctrl+PgUp, F11 and F12 in all forms, Ctrl+Up
    mark(143, 143);  // Ctrl+keypad 5
    mark(145, 148);  // Ctrl+Down, Ctrl+Ins, Ctrl+Del, Ctrl+Tab
    mark(151, 153);  // Alt+Home, Alt+Up, Alt+PgUp
    mark(155, 155);  // Alt+Left
    mark(157, 157);  // Alt+Right
    mark(159, 163);  // Alt+End, Alt+Down, Alt+PgDn, Alt+Ins, Alt+Del
    mark(165, 165);  // Alt+Tab
    return scans;
}
constexpr std::array<bool, 256> extended_scans = make_extended_scans();

bool is_pc_key(KeyEvent key) {
    if (key.character == 27) return key.scan == 1;  // ESC, alone
    if (key.character != 0) return key.scan == 0;   // an ordinary byte
    return extended_scans[key.scan];
}

// Takes every whole key; checks what the decoder holds after.
void take_whole_keys(KeyDecoder& decoder, std::vector<KeyEvent>& keys) {
    while (auto key = decoder.take(false)) keys.push_back(*key);
    if (decoder.held_size() > KeyDecoder::most_held) fail("more held than one unfinished key", keys.size());
    if (decoder.holds_bytes() != decoder.awaiting_more()) fail("bytes held that no more input can finish", keys.size());
}

void take_quiet_end(KeyDecoder& decoder, std::vector<KeyEvent>& keys) {
    while (auto key = decoder.take(true)) keys.push_back(*key);
    if (decoder.holds_bytes()) fail("bytes held after the input went quiet", keys.size());
    if (decoder.awaiting_more()) fail("waiting for more after the input went quiet", keys.size());
}

std::vector<KeyEvent> keys_of(std::string_view bytes, std::size_t read_size) {
    KeyDecoder decoder;
    std::vector<KeyEvent> keys;
    for (std::size_t at = 0; at < bytes.size(); at += read_size) {
        decoder.push(bytes.substr(at, read_size));
        take_whole_keys(decoder, keys);
    }
    take_quiet_end(decoder, keys);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = 1 + data[0] % 16;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<KeyEvent> at_once = keys_of(bytes, std::max<std::size_t>(bytes.size(), 1));
    for (std::size_t i = 0; i < at_once.size(); ++i) {
        if (!is_pc_key(at_once[i])) fail("a key the PC keyboard does not have", i);
    }
    if (keys_of(bytes, read_size) != at_once) fail("other keys when the bytes come in other reads", 0);

    if (bytes.find('\x1b') == std::string_view::npos) {
        if (at_once.size() != bytes.size()) fail("not one key per byte without ESC", at_once.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto byte = static_cast<std::uint8_t>(bytes[i]);
            KeyEvent expected = byte == 0 ? KeyEvent{0, 3} : KeyEvent{byte, 0};
            if (at_once[i] != expected) fail("a byte without ESC is not its own key", i);
        }
    }
    return 0;
}
