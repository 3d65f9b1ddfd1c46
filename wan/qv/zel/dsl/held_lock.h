// A recursive lock given up entirely for a while, however often the
// calling thread holds it, and taken back as often afterwards.
#pragma once

#include "lum/os/condition.h"
#include "lum/os/mutex.h"

namespace qv::zel::dsl::held_lock {

// The calling thread holds the mutex at least once.
class released {
public:
    explicit released(lum::os::mutex& m) : mutex_(m) {
        while (mutex_.is_locked()) {
            mutex_.unlock();
            ++depth_;
        }
    }
    ~released() {
        for (int i = 0; i < depth_; ++i)
            mutex_.lock();
    }
    released(released const&) = delete;
    released& operator=(released const&) = delete;

private:
    lum::os::mutex& mutex_;
    int depth_ = 0;
};

// A condition wait that gives the mutex up entirely (a condition gives up
// one hold only).  A signal in the moment between the release and the
// wait is missed: callers look at their state again after every wait.
inline bool wait_released(lum::os::event::condition& c, lum::os::mutex& m,
                          unsigned long timeout_us) {
    released r(m);
    lum::os::mutex_guard once(m);
    return c.wait(timeout_us, &m);
}

}  // namespace qv::zel::dsl::held_lock
