#include "posix/posix_signal_restore.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace chrsub::posix {
namespace {

// A signal handler reaches nothing but a static. The handler only reads it;
// it is written while none of the handlers is installed.
struct ModesForHandler {
    int fd = -1;
    termios modes{};
    termios changed{};  // set again after a stop
    bool in_use = false;  // never read by the handler
};
ModesForHandler modes_for_handler;

void set_modes(const termios& modes) {
    while (tcsetattr(modes_for_handler.fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
}

// What every handler blocks: the signals of this file (a second one cannot
// cut in) and SIGTTOU (a process in the background still gets its modes set
// instead of being stopped).
sigset_t handler_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int other : RestoreModesOnSignal::signals) sigaddset(&mask, other);
    sigaddset(&mask, SIGTSTP);
    sigaddset(&mask, SIGTTOU);
    return mask;
}

void change_signal_mask(int how, int signal_number) {
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(how, &just_this, nullptr);
}

// The signal's default action, taken now: blocked while its handler runs,
// the signal waits until unblocked, and then acts as if no handler had been
// there.
void take_default_action(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    change_signal_mask(SIG_UNBLOCK, signal_number);
}

// Async-signal-safe calls only, in every handler here.
void put_modes_back_and_end(int signal_number) {
    set_modes(modes_for_handler.modes);
    take_default_action(signal_number);
}

void put_modes_back_and_stop(int signal_number);

struct sigaction handler_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handler_mask();
    return action;
}

// The stop as the default action takes it, with the modes of before it on
// the terminal meanwhile; the handler is back once the process goes on.
void put_modes_back_and_stop(int signal_number) {
    const int saved_errno = errno;
    set_modes(modes_for_handler.modes);
    take_default_action(signal_number);  // stops here until SIGCONT
    change_signal_mask(SIG_BLOCK, signal_number);
    // Also when SIGCONT has a handler of someone else's.
    if (tcgetpgrp(modes_for_handler.fd) == getpgrp()) set_modes(modes_for_handler.changed);
    struct sigaction again = handler_action(put_modes_back_and_stop);
    sigaction(signal_number, &again, nullptr);
    errno = saved_errno;
}

// Only in the foreground: a job sent on with `bg` must not take the
// terminal from the shell; its `fg` comes with a SIGCONT of its own.
void take_changed_modes_again(int) {
    const int saved_errno = errno;
    if (tcgetpgrp(modes_for_handler.fd) == getpgrp()) set_modes(modes_for_handler.changed);
    errno = saved_errno;
}

bool has_default_action(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

RestoreModesOnSignal::RestoreModesOnSignal(int fd, const termios& saved, const std::optional<termios>& changed) {
    if (modes_for_handler.in_use) return;
    modes_for_handler = {fd, saved, changed.value_or(saved), true};
    in_charge_ = true;
    // The handler must see the modes whole once it can run.
    std::atomic_signal_fence(std::memory_order_seq_cst);

    struct sigaction handler = handler_action(put_modes_back_and_end);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (!has_default_action(signals[i])) continue;
        taken_[i] = sigaction(signals[i], &handler, &previous_[i]) == 0;
    }
    if (!changed) return;
    // SIGCONT first, so that no stop taken over goes on without it.
    const std::array<struct sigaction, job_signals.size()> job_handlers{
        handler_action(put_modes_back_and_stop), handler_action(take_changed_modes_again)};
    for (std::size_t i = job_signals.size(); i-- > 0;) {
        if (!has_default_action(job_signals[i])) continue;
        taken_job_[i] = sigaction(job_signals[i], &job_handlers[i], &previous_job_[i]) == 0;
    }
}

RestoreModesOnSignal::~RestoreModesOnSignal() {
    if (!in_charge_) return;
    for (std::size_t i = 0; i < job_signals.size(); ++i) {
        if (taken_job_[i]) sigaction(job_signals[i], &previous_job_[i], nullptr);
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (taken_[i]) sigaction(signals[i], &previous_[i], nullptr);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    modes_for_handler.in_use = false;
}

}  // namespace chrsub::posix
