/*
 * Pairs one process-wide lock with the calling thread's signal mask. Disabling returns the
 * previous mask, which the caller hands to the matching enable; the guard does both for a scope.
 * Pairs may nest and must unwind in reverse order.
 */
#include "lum/os/interrupts.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "lum/os/error.h"
#include "lum/os/mutex.h"

namespace lum::os {

namespace {

mutex& interrupt_mutex() {
    static mutex m;  // built on first use, so static order does not matter
    return m;
}

sigset_t const& blocked_set() {
    static sigset_t const set = [] {
        sigset_t s;
        sigfillset(&s);
        for (int sig : {SIGTRAP, SIGABRT, SIGCONT, SIGSEGV, SIGBUS, SIGFPE})
            sigdelset(&s, sig);
        return s;
    }();
    return set;
}

}  // namespace

sigset_t os_interrupt_disable() {
    sigset_t const& set = blocked_set();
    interrupt_mutex().lock();
    sigset_t saved;
    int r = pthread_sigmask(SIG_BLOCK, &set, &saved);
    if (r != 0) {
        interrupt_mutex().unlock();
        throw error("os_interrupt_disable", error_text(r));
    }
    // In a nested call this mask already blocks the set, so only the outermost enable lets the
    // signals in again.
    return saved;
}

void os_interrupt_enable(sigset_t saved) {
    blocked_set();
    int r = pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // Unlocked before r is tested, so a failed mask change does not keep the lock.
    interrupt_mutex().unlock();
    if (r != 0)
        throw error("os_interrupt_disable", error_text(r));
}

interrupts_guard::interrupts_guard() noexcept {
    // Without the lock the scope must not run, so a failure ends the process.
    try {
        saved_ = os_interrupt_disable();
    } catch (error const& e) {
        std::fprintf(stderr, "%s: %s\n", e.where().c_str(), e.what());
        std::abort();
    }
}

interrupts_guard::~interrupts_guard() {
    try {
        os_interrupt_enable(saved_);
    } catch (error const& e) {
        std::fprintf(stderr, "%s: %s\n", e.where().c_str(), e.what());
    }
}

}  // namespace lum::os
