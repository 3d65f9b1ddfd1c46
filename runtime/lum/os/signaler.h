// Hands a small integer from one thread to another.
#pragma once

#include <atomic>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"

namespace lum::os {

// Values are the caller's, but 0 means nothing pending, 1 is final (once
// sent every receive answers 1 until reset) and 3 is a receive's time-out.
// A latching signaler keeps a value sent while nobody waits; a plain one
// answers only values sent while a receiver waits.
class signaler {
public:
    enum : int { none = 0, final_value = 1, timed_out = 3 };

    signaler(bool latching, bool one_receiver);

    void send(int value);
    void reset();
    int try_receive() const;
    int receive(unsigned long timeout_us);

private:
    bool const latching_;
    bool const one_receiver_;
    std::atomic<int> value_{0};
    event::condition condition_;
    mutex value_mutex_;
    mutex receiver_mutex_;
};

}  // namespace lum::os
