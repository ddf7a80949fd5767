// The terminal's modes: saved, switched for a moment, and put back exactly.
#pragma once

#include <termios.h>

#include <optional>

namespace chrsub::posix {

// The modes of the terminal on `fd`, or nothing when it is not a terminal.
std::optional<termios> read_terminal_modes(int fd);

// Modes for reading keys: no line editing, no echo, Ctrl+C and the other
// signal keys are keys, no flow control, CR not turned into LF; reads return
// at once with what is there.
termios key_modes(const termios& from);

// Modes for asking the terminal a question: no line editing and no echo, but
// the signal keys still work; reads return at once.
termios question_modes(const termios& from);

// Sets the modes. `when` is TCSANOW, TCSADRAIN or TCSAFLUSH. Interrupted
// calls are retried; a failure is ignored.
void write_terminal_modes(int fd, const termios& modes, int when);

}  // namespace chrsub::posix
