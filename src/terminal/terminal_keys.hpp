// Turns the bytes a terminal sends for key presses into PC key events: an
// ordinary byte is its own character; the escape sequences of xterm, VT220,
// rxvt and the Linux console for function, cursor and editing keys (with
// their Shift, Ctrl and Alt forms) become extended keys with the PC scan
// code; ESC before a key is Alt. Pure: the caller reads the bytes and says
// when the input has gone quiet, which is what tells a lone ESC from the
// start of a sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console_host.hpp"

namespace chrsub::terminal {

// The terminal's answer to ESC [ 6 n, ESC [ row ; column R, found among
// other bytes (keys typed meanwhile): where it starts and ends in them.
struct CursorReport {
    int row = 0;
    int column = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The first whole cursor report among `bytes`; nothing when there is none
// (yet). Pure.
std::optional<CursorReport> find_cursor_report(std::string_view bytes);

// Holds the bytes read so far and gives them back as keys, one at a time.
class KeyDecoder {
public:
    // Appends bytes read from the terminal.
    void push(std::string_view bytes);

    // The next complete key, or nothing when the held bytes are not a whole
    // key yet. With `input_quiet` (nothing more came for a few tens of
    // milliseconds) held bytes are taken as they stand: a lone ESC is the
    // key (27, 1). Sequences that are not keys are swallowed whole. A
    // control byte that cannot go on with the held bytes ends them as quiet
    // input would and is a key of its own: ESC and Ctrl+C are two keys
    // whether or not they come in one read.
    std::optional<platform::KeyEvent> take(bool input_quiet);

    // True while held bytes may still become a sequence: the caller should
    // wait a little for more before taking with `input_quiet`.
    bool awaiting_more() const;

    // True when bytes are held at all (a whole key may be ready).
    bool holds_bytes() const { return head_ < buffer_.size(); }

    // How many bytes are held. Once take(false) has given nothing, they are
    // the start of one key: at most an ESC and a sequence's greatest length.
    std::size_t held_size() const { return buffer_.size() - head_; }
    static constexpr std::size_t most_held = 33;

    // Drops every held byte.
    void clear();

private:
    std::string buffer_;
    std::size_t head_ = 0;
    // The rest of an overlong sequence is still to be dropped.
    bool skipping_sequence_ = false;
};

}  // namespace chrsub::terminal
