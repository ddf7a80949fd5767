#include "terminal/terminal_keys.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace chrsub::terminal {

using platform::KeyEvent;
namespace {

constexpr char escape = 0x1B;
// A sequence longer than this is not a key; it is dropped rather than held.
constexpr std::size_t longest_sequence = 32;
// Alt and a sequence: an ESC before it.
static_assert(KeyDecoder::most_held == 1 + longest_sequence);

// The keys that arrive as sequences.
enum class Key : std::uint8_t {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, page_up, left, center, right, end, down, page_down, insert, del,
    back_tab,
    count
};

// Modifier bits as xterm numbers them (its parameter minus one); meta counts as Alt.
constexpr int shift_bit = 1;
constexpr int alt_bit = 2;
constexpr int ctrl_bit = 4;
constexpr int meta_bit = 8;

struct NamedKey {
    Key key;
    int modifiers;
};

// The PC scan code of each key alone and with Shift, Ctrl or Alt; 0 where the
// PC keyboard gives none.
struct Scans {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr std::array<Scans, static_cast<std::size_t>(Key::count)> scan_table{{
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},  {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110}, {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},  // Home
    {72, 72, 141, 152},  // Up
    {73, 73, 132, 153},  // PgUp
    {75, 75, 115, 155},  // Left
    {76, 76, 143, 0},    // keypad 5
    {77, 77, 116, 157},  // Right
    {79, 79, 117, 159},  // End
    {80, 80, 145, 160},  // Down
    {81, 81, 118, 161},  // PgDn
    {82, 82, 146, 162},  // Ins
    {83, 83, 147, 163},  // Del
    {15, 15, 148, 165},  // Shift+Tab (Tab itself is the ordinary byte 9)
}};

// The PC keyboard's order of precedence: Alt over Ctrl over Shift.
std::uint8_t scan_of(NamedKey named) {
    const Scans& scans = scan_table[static_cast<std::size_t>(named.key)];
    if (named.modifiers & (alt_bit | meta_bit)) return scans.alt;
    if (named.modifiers & ctrl_bit) return scans.ctrl;
    if (named.modifiers & shift_bit) return scans.shift;
    return scans.plain;
}

// Alt with an ASCII key (sent as ESC and the key): the PC scan code, 0 for none.
constexpr std::array<std::uint8_t, 128> make_alt_scans() {
    std::array<std::uint8_t, 128> table{};
    constexpr std::string_view rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    constexpr std::uint8_t first_scan[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row) {
        for (std::size_t i = 0; i < rows[row].size(); ++i) {
            auto scan = static_cast<std::uint8_t>(first_scan[row] + i);
            table[static_cast<unsigned char>(rows[row][i])] = scan;
            table[static_cast<unsigned char>(rows[row][i] - 'A' + 'a')] = scan;
        }
    }
    for (int digit = 1; digit <= 9; ++digit) table['0' + digit] = static_cast<std::uint8_t>(119 + digit);
    table['0'] = 129;
    table['-'] = 130;
    table['='] = 131;
    table['['] = 26;
    table[']'] = 27;
    table[';'] = 39;
    table['\''] = 40;
    table['`'] = 41;
    table['\\'] = 43;
    table[','] = 51;
    table['.'] = 52;
    table['/'] = 53;
    table[0x7F] = 14;  // Backspace
    table[0x08] = 14;
    table['\r'] = 28;  // Enter
    table['\t'] = 165;
    return table;
}
constexpr std::array<std::uint8_t, 128> alt_scans = make_alt_scans();

// CSI n ~ (VT220 numbering, with the Linux console's and rxvt's extras):
// the key, and Shift for the numbers that stand for shifted function keys.
struct TildeKey {
    int number;
    Key key;
    int modifiers;
};
constexpr TildeKey tilde_keys[] = {
    {1, Key::home, 0},  {2, Key::insert, 0}, {3, Key::del, 0},       {4, Key::end, 0},
    {5, Key::page_up, 0}, {6, Key::page_down, 0}, {7, Key::home, 0}, {8, Key::end, 0},
    {11, Key::f1, 0},   {12, Key::f2, 0},    {13, Key::f3, 0},      {14, Key::f4, 0},
    {15, Key::f5, 0},   {17, Key::f6, 0},    {18, Key::f7, 0},      {19, Key::f8, 0},
    {20, Key::f9, 0},   {21, Key::f10, 0},   {23, Key::f11, 0},     {24, Key::f12, 0},
    {25, Key::f3, shift_bit}, {26, Key::f4, shift_bit}, {28, Key::f5, shift_bit},
    {29, Key::f6, shift_bit}, {31, Key::f7, shift_bit}, {32, Key::f8, shift_bit},
    {33, Key::f9, shift_bit}, {34, Key::f10, shift_bit},
};

// The final letters of CSI and SS3 key sequences.
std::optional<Key> letter_key(char final) {
    switch (final) {
    case 'A': return Key::up;
    case 'B': return Key::down;
    case 'C': return Key::right;
    case 'D': return Key::left;
    case 'E': return Key::center;
    case 'G': return Key::center;
    case 'F': return Key::end;
    case 'H': return Key::home;
    case 'P': return Key::f1;
    case 'Q': return Key::f2;
    case 'R': return Key::f3;
    case 'S': return Key::f4;
    case 'Z': return Key::back_tab;
    default: return std::nullopt;
    }
}

// rxvt's lower-case arrows: Shift after CSI, Ctrl after SS3.
std::optional<Key> rxvt_arrow(char final) {
    switch (final) {
    case 'a': return Key::up;
    case 'b': return Key::down;
    case 'c': return Key::right;
    case 'd': return Key::left;
    default: return std::nullopt;
    }
}

int modifier_bits(int parameter) { return parameter >= 2 ? parameter - 1 : 0; }

// `overlong`: a sequence past its greatest length, dropped; the rest of it
// is dropped as it arrives.
enum class Outcome { key, swallow, need_more, overlong };

struct Parsed {
    Outcome outcome = Outcome::need_more;
    std::size_t length = 0;
    KeyEvent key{};
    // The key a sequence named, so that an ESC before it can add Alt.
    std::optional<NamedKey> named;
};

Parsed swallowed(std::size_t length) { return {Outcome::swallow, length, {}, std::nullopt}; }
Parsed need_more() { return {}; }
Parsed key_of(KeyEvent key, std::size_t length) { return {Outcome::key, length, key, std::nullopt}; }

Parsed named_key(NamedKey named, std::size_t length) {
    std::uint8_t scan = scan_of(named);
    if (scan == 0) return swallowed(length);
    return {Outcome::key, length, KeyEvent{0, scan}, named};
}

// Up to three numeric parameters; an empty one is absent (0). Sub-parameters
// after ':' are ignored.
struct Parameters {
    std::array<int, 3> values{};
    int count = 0;
    bool private_marker = false;
};

Parameters read_parameters(std::string_view text) {
    Parameters parameters;
    int index = 0;
    bool in_sub_parameter = false;
    for (char byte : text) {
        if (byte >= '0' && byte <= '9') {
            if (!in_sub_parameter && index < 3) {
                parameters.values[index] = std::min(parameters.values[index] * 10 + (byte - '0'), 9999);
                parameters.count = std::max(parameters.count, index + 1);
            }
        } else if (byte == ';') {
            ++index;
            in_sub_parameter = false;
        } else if (byte == ':') {
            in_sub_parameter = true;
        } else {
            parameters.private_marker = true;
        }
    }
    return parameters;
}

// A key named by CSI parameters and its final byte; nothing for a sequence
// that is not a key (a cursor position report, a mouse or focus report...).
std::optional<NamedKey> csi_key(const Parameters& parameters, char final) {
    if (parameters.private_marker) return std::nullopt;
    int first = parameters.values[0];
    int modifiers = modifier_bits(parameters.values[1]);
    switch (final) {
    case '~': break;
    case '$': modifiers = shift_bit; break;
    case '^': modifiers = ctrl_bit; break;
    case '@': modifiers = ctrl_bit | shift_bit; break;
    default: {
        // A letter key's first parameter is 1 or absent; "CSI 24;1R" is the
        // terminal reporting its cursor, not Shift+F3.
        if (first > 1) return std::nullopt;
        if (auto key = letter_key(final)) {
            if (*key == Key::back_tab) modifiers |= shift_bit;
            return NamedKey{*key, modifiers};
        }
        if (auto key = rxvt_arrow(final); key && parameters.count == 0) return NamedKey{*key, shift_bit};
        return std::nullopt;
    }
    }
    if (final != '~' && parameters.count > 1) return std::nullopt;
    for (const TildeKey& entry : tilde_keys) {
        if (entry.number == first) return NamedKey{entry.key, entry.modifiers | modifiers};
    }
    return std::nullopt;
}

bool is_final_byte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter_byte(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate_byte(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool can_continue_sequence(unsigned char byte) {
    return is_final_byte(byte) || is_parameter_byte(byte) || is_intermediate_byte(byte);
}

// `text` starts with ESC [.
Parsed parse_csi(std::string_view text, bool quiet) {
    if (text.size() == 2) return quiet ? key_of({0, alt_scans['[']}, 2) : need_more();
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (text[2] == '[') {
        if (text.size() == 3) return quiet ? swallowed(3) : need_more();
        char final = text[3];
        if (!can_continue_sequence(static_cast<unsigned char>(final))) return swallowed(3);
        if (final >= 'A' && final <= 'E') {
            return named_key({static_cast<Key>(static_cast<int>(Key::f1) + (final - 'A')), 0}, 4);
        }
        return swallowed(4);
    }
    std::size_t at = 2;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (at >= longest_sequence) return {Outcome::overlong, at, {}, std::nullopt};
        // rxvt ends Shift forms with '$', which is otherwise an intermediate byte.
        bool rxvt_shift = byte == '$' && at > 2;
        if (is_final_byte(byte) || rxvt_shift) {
            Parameters parameters = read_parameters(text.substr(2, at - 2));
            auto named = csi_key(parameters, static_cast<char>(byte));
            if (!named) return swallowed(at + 1);
            return named_key(*named, at + 1);
        }
        if (!can_continue_sequence(byte)) {
            // Broken off: what came before is what it would be had the input
            // gone quiet there, and the byte is read afresh.
            return parse_csi(text.substr(0, at), true);
        }
        ++at;
    }
    return quiet ? swallowed(text.size()) : need_more();
}

// `text` starts with ESC O.
Parsed parse_ss3(std::string_view text, bool quiet) {
    if (text.size() == 2) return quiet ? key_of({0, alt_scans['O']}, 2) : need_more();
    std::size_t at = 2;
    int modifier_parameter = 0;
    // Older terminals put the modifier between SS3 and the letter: ESC O 5 A.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < 6) {
        modifier_parameter = modifier_parameter * 10 + (text[at] - '0');
        ++at;
    }
    if (at == text.size()) return quiet ? swallowed(at) : need_more();
    auto byte = static_cast<unsigned char>(text[at]);
    if (!can_continue_sequence(byte)) return parse_ss3(text.substr(0, at), true);
    if (!is_final_byte(byte)) return swallowed(at);
    int modifiers = modifier_bits(modifier_parameter);
    char final = static_cast<char>(byte);
    if (auto key = letter_key(final); key && final != 'Z') return named_key({*key, modifiers}, at + 1);
    if (auto key = rxvt_arrow(final)) return named_key({*key, ctrl_bit}, at + 1);
    return swallowed(at + 1);
}

Parsed parse_key(std::string_view text, bool quiet);

// `text` starts with ESC ESC: Alt and the sequence after the first ESC, or
// the first ESC alone.
Parsed parse_escaped_sequence(std::string_view text, bool quiet) {
    if (text.size() > 2 && text[2] == escape) return key_of({27, 1}, 1);
    Parsed inner = parse_key(text.substr(1), quiet);
    if (inner.outcome == Outcome::need_more) return inner;
    if (inner.outcome == Outcome::key && inner.named) {
        NamedKey named = *inner.named;
        named.modifiers |= alt_bit;
        return named_key(named, inner.length + 1);
    }
    return key_of({27, 1}, 1);
}

// `text` starts with ESC.
Parsed parse_escape(std::string_view text, bool quiet) {
    if (text.size() == 1) return quiet ? key_of({27, 1}, 1) : need_more();
    auto next = static_cast<unsigned char>(text[1]);
    if (next == '[') return parse_csi(text, quiet);
    if (next == 'O') return parse_ss3(text, quiet);
    if (next == escape) return parse_escaped_sequence(text, quiet);
    if (next < 0x80 && alt_scans[next] != 0) return key_of({0, alt_scans[next]}, 2);
    // A control byte that is no Alt key is a key of its own, as when the two
    // come apart: ESC and Ctrl+C sent in one go must not lose the break key.
    if (next < 0x20) return key_of({27, 1}, 1);
    return swallowed(2);
}

Parsed parse_key(std::string_view text, bool quiet) {
    auto first = static_cast<unsigned char>(text[0]);
    if (first == escape) return parse_escape(text, quiet);
    // A NUL from the terminal is Ctrl+2 (or Ctrl+Space), which the PC gives as scan 3.
    if (first == 0) return key_of({0, 3}, 1);
    return key_of({first, 0}, 1);
}

}  // namespace

std::optional<CursorReport> find_cursor_report(std::string_view bytes) {
    for (std::size_t begin = bytes.find("\x1b["); begin != std::string_view::npos;
         begin = bytes.find("\x1b[", begin + 1)) {
        std::size_t at = begin + 2;
        int numbers[2] = {0, 0};
        bool valid = true;
        for (int index = 0; index < 2 && valid; ++index) {
            std::size_t digits_start = at;
            while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - digits_start < 5) {
                numbers[index] = numbers[index] * 10 + (bytes[at] - '0');
                ++at;
            }
            char expected = index == 0 ? ';' : 'R';
            valid = at > digits_start && at < bytes.size() && bytes[at] == expected;
            ++at;
        }
        if (valid) return CursorReport{numbers[0], numbers[1], begin, at};
    }
    return std::nullopt;
}

void KeyDecoder::push(std::string_view bytes) {
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > 4096) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<KeyEvent> KeyDecoder::take(bool input_quiet) {
    while (head_ < buffer_.size()) {
        if (skipping_sequence_) {
            auto byte = static_cast<unsigned char>(buffer_[head_]);
            if (is_parameter_byte(byte) || is_intermediate_byte(byte)) {
                ++head_;
                continue;
            }
            skipping_sequence_ = false;
            if (is_final_byte(byte)) ++head_;
            continue;
        }
        std::string_view held(buffer_.data() + head_, buffer_.size() - head_);
        Parsed parsed = parse_key(held, input_quiet);
        if (parsed.outcome == Outcome::need_more) return std::nullopt;
        head_ += parsed.length;
        if (parsed.outcome == Outcome::key) return parsed.key;
        if (parsed.outcome == Outcome::overlong) skipping_sequence_ = true;
    }
    // Quiet input ends whatever sequence was being dropped.
    if (input_quiet) skipping_sequence_ = false;
    return std::nullopt;
}

bool KeyDecoder::awaiting_more() const {
    if (head_ >= buffer_.size()) return false;
    std::string_view held(buffer_.data() + head_, buffer_.size() - head_);
    return parse_key(held, false).outcome == Outcome::need_more;
}

void KeyDecoder::clear() {
    skipping_sequence_ = false;
    buffer_.clear();
    head_ = 0;
}

}  // namespace chrsub::terminal
