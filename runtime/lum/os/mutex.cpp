/*
 * Wraps a recursive pthread mutex and keeps an owner and a nesting depth beside it, so that a
 * thread can ask whether it holds the lock. Locking updates both after the mutex is acquired, and
 * unlocking before it is released, so they change under its protection. A condition wait resets
 * and restores them through two private methods.
 */
#include "lum/os/mutex.h"

#include <cerrno>
#include <cstdio>

#include "lum/os/error.h"

namespace lum::os {

mutex::mutex(bool trace) : trace_(trace) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    report("mutex::mutex", "create");
}

mutex::~mutex() {
    int r = pthread_mutex_destroy(&mutex_);
    if (r == 0)
        report("mutex::mutex", "destroy");
    else if (r == EBUSY)
        report("mutex::mutex", "destroy while still locked");
    else
        report_error("mutex::mutex:destroy", r);
}

bool mutex::lock() {
    report("lock", "locking");
    int r = pthread_mutex_lock(&mutex_);
    if (r != 0) {
        report_error("lock (error)", r);
        return false;
    }
    owner_.store(pthread_self(), std::memory_order_relaxed);
    ++depth_;
    report("lock", "locked");
    return true;
}

bool mutex::trylock() {
    // Failure includes the ordinary case that another thread holds the mutex; the owner itself
    // succeeds and nests one deeper.
    int r = pthread_mutex_trylock(&mutex_);
    if (r != 0) {
        report_error("trylock (error)", r);
        return false;
    }
    owner_.store(pthread_self(), std::memory_order_relaxed);
    ++depth_;
    report("trylock", "locked");
    return true;
}

void mutex::unlock() {
    // A thread that does not hold the mutex leaves owner and depth alone; the recursive type makes
    // the unlock below fail for it.
    bool mine = is_locked();
    if (mine && --depth_ == 0)
        owner_.store(pthread_t{}, std::memory_order_relaxed);
    // Once released, the next owner may free the mutex at once: nothing
    // below may touch the object.
    bool const trace = trace_;
    void const* const self = this;
    int r = pthread_mutex_unlock(&mutex_);
    if (r != 0) {
        // Undoes the bookkeeping above: a depth of 1 went to 0 and cleared the owner, so it
        // returns to 1 and the owner is set again.
        if (mine && depth_++ == 0)
            owner_.store(pthread_self(), std::memory_order_relaxed);
        report_error("unlock (error)", r);
        return;
    }
    if (trace)
        print(self, "unlock", "unlocked");
}

bool mutex::is_locked() const {
    // Only the owner can see its own id here, so a relaxed read is enough.
    return depth_ > 0 && pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self());
}

void mutex::released_for_wait() {
    // Set to 0 outright, which relies on the waiter holding the mutex once; reacquired_after_wait
    // restores a depth of 1.
    depth_ = 0;
    owner_.store(pthread_t{}, std::memory_order_relaxed);
}

void mutex::reacquired_after_wait() {
    owner_.store(pthread_self(), std::memory_order_relaxed);
    depth_ = 1;
}

void mutex::report(char const* operation, char const* detail) const {
    if (trace_)
        print(this, operation, detail);
}

void mutex::print(void const* self, char const* operation, char const* detail) {
    std::printf("mutex[%8p] %8p: %s: %s\n", self, reinterpret_cast<void*>(pthread_self()),
                operation, detail);
    std::fflush(stdout);
}

void mutex::report_error(char const* operation, int result) const {
    if (trace_)
        report(operation, error_text(result).c_str());
}

}  // namespace lum::os
