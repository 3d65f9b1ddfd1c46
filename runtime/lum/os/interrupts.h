// The process-wide interrupt lock: one recursive mutex taken together with
// blocking the asynchronous signals, under which the buffer pool, the
// queues and the socket's TLS counts change.
#pragma once

#include <signal.h>

namespace lum::os {

// Lock and block every signal but SIGTRAP, SIGABRT, SIGCONT, SIGSEGV,
// SIGBUS and SIGFPE for the calling thread; answers the mask before.
sigset_t os_interrupt_disable();
// Reinstate the saved mask, then unlock.  Same thread as the disable.
void os_interrupt_enable(sigset_t saved);

class interrupts_guard {
public:
    interrupts_guard() noexcept;
    ~interrupts_guard();
    interrupts_guard(interrupts_guard const&) = delete;
    interrupts_guard& operator=(interrupts_guard const&) = delete;

private:
    sigset_t saved_;
};

}  // namespace lum::os
