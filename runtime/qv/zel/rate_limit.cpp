/*
 * Counts events in windows that open on demand, can_event supplying the uptime to can_event_at.
 */
#include "qv/zel/rate_limit.h"

#include "lum/os/delay.h"

namespace qv::zel {

bool rate_limit::can_event() { return can_event_at(static_cast<std::uint32_t>(lum::os::uptime())); }

bool rate_limit::can_event_at(std::uint32_t now) {
    std::lock_guard<std::mutex> g(lock_);
    if (maximum == 0)
        return true;
    // The end second still belongs to the old window: opened at 100 with period 3600, it lasts
    // through 3700.
    if (now > window_end_) {
        window_end_ = now + period;
        count_ = 1;
        return true;
    }
    if (count_ < maximum) {
        ++count_;
        return true;
    }
    return false;
}

}  // namespace qv::zel
