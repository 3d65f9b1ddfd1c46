#include "lum/os/condition.h"

#include <cerrno>
#include <ctime>

#include "lum/os/error.h"

namespace lum::os::event {

condition::condition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

condition::~condition() {
    pthread_cond_broadcast(&cond_);
    pthread_cond_destroy(&cond_);
}

void condition::signal() { pthread_cond_signal(&cond_); }

void condition::broadcast() { pthread_cond_broadcast(&cond_); }

bool condition::wait(unsigned long timeout_us, mutex* m) {
    // Queue behind an earlier waiter without holding the caller's mutex,
    // or a second waiter would keep the signaller out for good.
    if (!wait_mutex_.trylock()) {
        if (m)
            m->unlock();
        wait_mutex_.lock();
        if (m)
            m->lock();
    }
    // Scoped so that a cancelled wait (a cancellation point) gives the
    // queue and the inner mutex back while it unwinds.
    struct scope {
        condition& c;
        mutex& held;
        bool inner;
        ~scope() {
            held.reacquired_after_wait();
            if (inner)
                c.inner_.unlock();
            c.wait_mutex_.unlock();
        }
    } s{*this, m ? *m : inner_, m == nullptr};
    if (!m)
        inner_.lock();
    s.held.released_for_wait();

    if (timeout_us == 0) {
        pthread_cond_wait(&cond_, &s.held.mutex_);
        return true;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_us / 1000000);
    deadline.tv_nsec += static_cast<long>(timeout_us % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    int r;
    do
        r = pthread_cond_timedwait(&cond_, &s.held.mutex_, &deadline);
    while (r == EINTR);
    if (r == 0)
        return true;
    if (r == ETIMEDOUT)
        return false;
    throw error("event::condition::wait", "unhandled error");
}

}  // namespace lum::os::event
