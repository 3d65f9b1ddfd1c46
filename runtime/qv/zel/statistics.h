// Event counters whose text the web pages show.  A counter is counted on
// its owner's thread and read on others (the web server's, the SNMP
// agent's): its values are atomic, each read whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qv::zel::Statistics {

class Counter {
public:
    Counter() = default;
    // A copy is a snapshot of the values.
    Counter(Counter const& other) : count_(other.Count()) {}
    Counter& operator=(Counter const& other) {
        count_.store(other.Count(), std::memory_order_relaxed);
        return *this;
    }
    void Increment() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Clear() { count_.store(0, std::memory_order_relaxed); }
    std::uint32_t Count() const { return count_.load(std::memory_order_relaxed); }
    std::string ReportStr(bool html) const;

private:
    std::atomic<std::uint32_t> count_{0};
};

// A count and the time of its last increment.  The age is measured on the
// monotonic clock, so a step of the time of day does not change it.
class TimestampCounter {
public:
    TimestampCounter() { Clear(); }
    TimestampCounter(TimestampCounter const& other) { *this = other; }
    TimestampCounter& operator=(TimestampCounter const& other) {
        count_.store(other.Count(), std::memory_order_relaxed);
        last_.store(other.last_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    void Clear();
    void Increment();
    std::uint32_t Count() const { return count_.load(std::memory_order_relaxed); }
    // Whole seconds since the last increment.
    unsigned long TimeSinceIncrement() const;
    // "0", or "3 (150 sec)", "2 (30 min)", "2 (5 hr)"; &nbsp; for html.
    std::string ReportStr(bool html) const;

    // The clock, in seconds; tests may move it.
    static void set_clock(long (*seconds)());

private:
    std::atomic<std::uint32_t> count_;
    std::atomic<long> last_;   // clock seconds of the last increment
};

}  // namespace qv::zel::Statistics
