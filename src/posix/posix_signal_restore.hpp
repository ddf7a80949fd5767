// The terminal's modes put back when a signal ends the process while the
// program has them changed (a key wait, the cursor question), so that the
// shell is not left with a terminal that neither echoes nor edits lines.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>

namespace chrsub::posix {

// While it lives, each of SIGHUP, SIGTERM, SIGINT and SIGQUIT that had its
// default action when it was made first sets `saved` on the terminal `fd`
// (at once, even from the background), then takes its default action: the
// process ends by that signal as it would have. A signal that was ignored or
// handled keeps that. Make it before the modes change; end it after they are
// back, which puts the signals' previous actions back. One at a time: one
// made while another lives installs nothing, and the first one's modes are
// the ones put back. Fails in nothing: a signal whose action cannot be read
// or set is left as it is.
class RestoreModesOnSignal {
public:
    RestoreModesOnSignal(int fd, const termios& saved);
    ~RestoreModesOnSignal();

    RestoreModesOnSignal(const RestoreModesOnSignal&) = delete;
    RestoreModesOnSignal& operator=(const RestoreModesOnSignal&) = delete;

    static constexpr std::array<int, 4> signals{SIGHUP, SIGTERM, SIGINT, SIGQUIT};

private:
    // The actions before, of the signals this object took over.
    std::array<struct sigaction, signals.size()> previous_{};
    std::array<bool, signals.size()> taken_{};
    bool in_charge_ = false;
};

}  // namespace chrsub::posix
