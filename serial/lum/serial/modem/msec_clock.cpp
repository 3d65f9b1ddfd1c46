/*
 * Reads the monotonic clock in whole milliseconds, through one shared instance built on first use.
 */
#include "lum/serial/modem/msec_clock.h"

#include <time.h>

namespace lum::serial::modem {

std::uint64_t msec_clock::now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Fractions are dropped: 1 s and 2999999 ns give 1002.
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

msec_clock& monotonic_clock() {
    static msec_clock clock;
    return clock;
}

std::uint64_t time_in_msecs() { return monotonic_clock().now_ms(); }

}  // namespace lum::serial::modem
