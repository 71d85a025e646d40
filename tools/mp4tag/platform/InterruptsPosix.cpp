#include <pthread.h>
#include <signal.h>

#include "platform/Interrupts.h"

// The signals are blocked rather than caught: a blocked signal stays pending, and unblocking it
// delivers it with its own disposition, so the process ends with the status a shell expects
// (or goes on when the signal is ignored).

namespace mp4tag::platform {
namespace {

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void HoldInterrupts() {
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool InterruptPending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

void ReleaseInterrupts() {
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace mp4tag::platform
