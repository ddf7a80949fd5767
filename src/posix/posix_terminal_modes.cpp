/*
 * Reads a terminal's modes and derives changed copies of them for the caller to write, so the
 * modes first read stay intact for putting back.
 */
#include "posix/posix_terminal_modes.hpp"

#include <cerrno>

namespace chrsub::posix {

std::optional<termios> read_terminal_modes(int fd) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) return std::nullopt;
    return modes;
}

termios key_modes(const termios& from) {
    termios modes = from;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    // With ICANON off, zero in both lets a read return at once, with 0 bytes when nothing has been
    // typed.
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    return modes;
}

termios question_modes(const termios& from) {
    termios modes = from;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    return modes;
}

void write_terminal_modes(int fd, const termios& modes, int when) {
    while (tcsetattr(fd, when, &modes) != 0 && errno == EINTR) {
    }
}

}  // namespace chrsub::posix
