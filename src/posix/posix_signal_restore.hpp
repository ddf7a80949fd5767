// The terminal's modes put back when a signal ends the process while the
// program has them changed (a key wait, the cursor question), so that the
// shell is not left with a terminal that neither echoes nor edits lines.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <optional>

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
//
// Given the modes the program sets meanwhile (`changed`), it also lets a stop
// leave the terminal as it was: SIGTSTP, when at its default action, sets
// `saved` on the terminal and then stops the process; SIGCONT, when at its
// default action, sets `changed` again once the process is in the terminal's
// foreground (`fg`; after `bg` the modes wait for the `fg` that follows).
class RestoreModesOnSignal {
public:
    RestoreModesOnSignal(int fd, const termios& saved, const std::optional<termios>& changed = std::nullopt);
    ~RestoreModesOnSignal();

    RestoreModesOnSignal(const RestoreModesOnSignal&) = delete;
    RestoreModesOnSignal& operator=(const RestoreModesOnSignal&) = delete;

    static constexpr std::array<int, 4> signals{SIGHUP, SIGTERM, SIGINT, SIGQUIT};
    // The stop and the continuation, taken over only with `changed`.
    static constexpr std::array<int, 2> job_signals{SIGTSTP, SIGCONT};

private:
    // The actions before, of the signals this object took over.
    std::array<struct sigaction, signals.size()> previous_{};
    std::array<bool, signals.size()> taken_{};
    std::array<struct sigaction, job_signals.size()> previous_job_{};
    std::array<bool, job_signals.size()> taken_job_{};
    bool in_charge_ = false;
};

}  // namespace chrsub::posix
