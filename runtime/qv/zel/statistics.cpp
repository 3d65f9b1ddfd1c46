/*
 * Formats event counts and, for TimestampCounter, the age of the last event. Increment stores the
 * clock reading beside the count, and the report subtracts it from a new reading of the same
 * clock.
 */
#include "qv/zel/statistics.h"

#include <cstdio>
#include <ctime>

namespace qv::zel::Statistics {

namespace {

long monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

// One clock serves every TimestampCounter, so replacing it shifts the ages of counters already
// running.
long (*clock_fn)() = &monotonic_seconds;

}  // namespace

std::string Counter::ReportStr(bool) const { return std::to_string(Count()); }

void TimestampCounter::set_clock(long (*seconds)()) {
    clock_fn = seconds ? seconds : &monotonic_seconds;
}

void TimestampCounter::Clear() {
    count_.store(0, std::memory_order_relaxed);
    last_.store(0, std::memory_order_relaxed);
}

void TimestampCounter::Increment() {
    last_.store(clock_fn(), std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
}

unsigned long TimestampCounter::TimeSinceIncrement() const {
    long d = clock_fn() - last_.load(std::memory_order_relaxed);
    // A clock that was set back gives a negative difference, which would turn into a huge unsigned
    // age.
    return d > 0 ? static_cast<unsigned long>(d) : 0;
}

std::string TimestampCounter::ReportStr(bool html) const {
    unsigned long const count = Count();
    // Before the first increment last_ is 0 and the age would mean nothing.
    if (count == 0)
        return "0";
    unsigned long t = TimeSinceIncrement();
    char const* sep = html ? "&nbsp;" : " ";
    char text[64];   // the text is cut to 34 characters like the device's
    // Minutes and hours are rounded to the nearest: 240 seconds give (240 + 30) / 60 = 4 min, and
    // 10800 give 3 hr.
    if (t <= 239)
        std::snprintf(text, sizeof text, "%lu (%lu%ssec)", count, t, sep);
    else if (t <= 10799)
        std::snprintf(text, sizeof text, "%lu (%lu%smin)", count, (t + 30) / 60, sep);
    else
        std::snprintf(text, sizeof text, "%lu (%lu%shr)", count, (t + 1800) / 3600, sep);
    return std::string(text).substr(0, 34);
}

}  // namespace qv::zel::Statistics
