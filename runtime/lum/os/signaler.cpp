/*
 * Passes an integer between threads through one slot: send() stores it under value_mutex_ and
 * signals, receive() swaps none back in as it takes it. A later send replaces a value not yet
 * taken, unless that is final_value.
 */
#include "lum/os/signaler.h"

namespace lum::os {

signaler::signaler(bool latching, bool one_receiver)
    : latching_(latching), one_receiver_(one_receiver) {}

void signaler::send(int value) {
    if (value_.load() == final_value)
        return;
    mutex_guard g(value_mutex_);
    value_.store(value);
    condition_.signal();
}

void signaler::reset() {
    mutex_guard g(value_mutex_);
    value_.store(none);
}

int signaler::try_receive() const { return latching_ ? value_.load() : none; }

int signaler::receive(unsigned long timeout_us) {
    if (value_.load() == final_value)
        return final_value;
    // Made before the value guard and so released after it: with one_receiver_ set, a second
    // receiver waits here until the first has its answer.
    struct receiver_lock {
        mutex* m;
        ~receiver_lock() { if (m) m->unlock(); }
    } rl{one_receiver_ ? &receiver_mutex_ : nullptr};
    if (rl.m)
        rl.m->lock();

    mutex_guard g(value_mutex_);
    if (latching_ && value_.load() != none) {
        int v = value_.exchange(none);
        return v;
    }
    bool woken = condition_.wait(timeout_us, &value_mutex_);
    if (value_.load() == final_value)
        return final_value;
    if (!woken)
        value_.store(timed_out);
    return value_.exchange(none);
}

}  // namespace lum::os
