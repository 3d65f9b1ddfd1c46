// The emulator's one-second check measures with a monotonic clock: the
// time of day is stepped by SNTP, the time page and DNP3 time writes.
#pragma once

#include <cstdint>

namespace lum::serial::modem {

class msec_clock {
public:
    virtual ~msec_clock() = default;
    // Milliseconds of CLOCK_MONOTONIC.
    virtual std::uint64_t now_ms();
};

msec_clock& monotonic_clock();

// monotonic_clock().now_ms()
std::uint64_t time_in_msecs();

}  // namespace lum::serial::modem
