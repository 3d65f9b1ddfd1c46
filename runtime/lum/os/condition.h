// A condition with a time-out in microseconds (0 waits for ever).
#pragma once

#include <pthread.h>

#include "lum/os/mutex.h"

namespace lum::os::event {

// One waiter at a time: a second waiter queues until the first returns.
// signal() takes no lock and a signal with nobody waiting is lost, so
// the signaller publishes its state change under the mutex it passes.
// Deadlines run on the monotonic clock: setting the time of day neither
// shortens nor stretches a wait.
class condition {
public:
    condition();
    ~condition();
    condition(condition const&) = delete;
    condition& operator=(condition const&) = delete;

    void signal();
    void broadcast();
    // True when woken, false when the time-out expired.  With a mutex,
    // the caller holds it once; it is released during the wait.
    bool wait(unsigned long timeout_us, mutex* m = nullptr);

private:
    mutex wait_mutex_;
    mutex inner_;
    pthread_cond_t cond_;
};

}  // namespace lum::os::event
