// An event rate limiter on the uptime clock, and a 64-bit total fed from
// a wrapping 32-bit counter.
#pragma once

#include <cstdint>
#include <mutex>

namespace qv::zel {

// At most `maximum` events per window of `period` seconds; a window
// starts with the first event after the previous one ended.  Senders on
// several threads share one limiter: the count is kept under a lock.
class rate_limit {
public:
    rate_limit() = default;
    bool can_event();
    // The same at a given uptime in seconds.
    bool can_event_at(std::uint32_t now);

    std::uint32_t period = 3600;   // seconds
    std::uint32_t maximum = 10;    // events per period; 0: unlimited
private:
    std::mutex lock_;
    std::uint32_t window_end_ = 0;   // uptime seconds
    std::uint32_t count_ = 0;
};

class Counter64BitSetFrom32Bit {
public:
    // Adds the step since the last reading, modulo 2^32.
    void Set(unsigned v) {
        total += static_cast<std::uint32_t>(v - last);
        last = v;
    }

    std::uint64_t total = 0;
    unsigned last = 0;
};

}  // namespace qv::zel
