// Event counters whose text the web pages show.
#pragma once

#include <cstdint>
#include <string>

namespace qv::zel::Statistics {

class Counter {
public:
    Counter() = default;
    void Increment() { ++count_; }
    void Clear() { count_ = 0; }
    std::uint32_t Count() const { return count_; }
    std::string ReportStr(bool html) const;

private:
    std::uint32_t count_ = 0;
};

// A count and the time of its last increment.  The age is measured on the
// monotonic clock, so a step of the time of day does not change it.
class TimestampCounter {
public:
    TimestampCounter() { Clear(); }
    void Clear();
    void Increment();
    std::uint32_t Count() const { return count_; }
    // Whole seconds since the last increment.
    unsigned long TimeSinceIncrement() const;
    // "0", or "3 (150 sec)", "2 (30 min)", "2 (5 hr)"; &nbsp; for html.
    std::string ReportStr(bool html) const;

    // The clock, in seconds; tests may move it.
    static void set_clock(long (*seconds)());

private:
    std::uint32_t count_;
    long last_;   // clock seconds of the last increment
};

}  // namespace qv::zel::Statistics
