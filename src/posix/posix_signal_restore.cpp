#include "posix/posix_signal_restore.hpp"

#include <atomic>
#include <cerrno>

namespace chrsub::posix {
namespace {

// A signal handler reaches nothing but a static. The handler only reads it;
// it is written while none of the handlers is installed.
struct ModesForHandler {
    int fd = -1;
    termios modes{};
    bool in_use = false;  // never read by the handler
};
ModesForHandler modes_for_handler;

// Async-signal-safe calls only. The other ending signals and SIGTTOU are
// blocked here: a second signal cannot cut in, and a process that is in the
// background by now still gets its modes set instead of being stopped.
void put_modes_back_and_end(int signal_number) {
    while (tcsetattr(modes_for_handler.fd, TCSANOW, &modes_for_handler.modes) != 0 && errno == EINTR) {
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while its handler runs, the signal waits until unblocked, and
    // then ends the process as if no handler had been there.
    raise(signal_number);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
}

bool has_default_action(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

RestoreModesOnSignal::RestoreModesOnSignal(int fd, const termios& saved) {
    if (modes_for_handler.in_use) return;
    modes_for_handler = {fd, saved, true};
    in_charge_ = true;
    // The handler must see the modes whole once it can run.
    std::atomic_signal_fence(std::memory_order_seq_cst);

    struct sigaction handler {};
    handler.sa_handler = put_modes_back_and_end;
    sigemptyset(&handler.sa_mask);
    for (int other : signals) sigaddset(&handler.sa_mask, other);
    sigaddset(&handler.sa_mask, SIGTTOU);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (!has_default_action(signals[i])) continue;
        taken_[i] = sigaction(signals[i], &handler, &previous_[i]) == 0;
    }
}

RestoreModesOnSignal::~RestoreModesOnSignal() {
    if (!in_charge_) return;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (taken_[i]) sigaction(signals[i], &previous_[i], nullptr);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    modes_for_handler.in_use = false;
}

}  // namespace chrsub::posix
