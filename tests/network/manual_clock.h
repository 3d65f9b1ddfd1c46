// A loop clock that a test moves by hand, counting the loop's readings.
#pragma once

#include <atomic>
#include <cstdint>

#include "lum/async/core.h"

namespace lum::test::network {

class manual_clock : public lum::async::clock_source {
public:
    std::uint32_t wall_ms() override {
        ++reads_;
        return static_cast<std::uint32_t>(ms_.load());
    }
    unsigned long uptime_s() override { return static_cast<unsigned long>(ms_.load() / 1000); }
    void advance_ms(long long ms) { ms_ += ms; }
    std::atomic<long long> ms_{1000000};
    // The loop reads the time once a cycle, after its wait, and hands the
    // step to its clients before the next cycle's read.
    std::atomic<long> reads_{0};
};

}  // namespace lum::test::network
