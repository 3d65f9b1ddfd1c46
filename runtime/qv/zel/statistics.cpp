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

long (*clock_fn)() = &monotonic_seconds;

}  // namespace

std::string Counter::ReportStr(bool) const { return std::to_string(count_); }

void TimestampCounter::set_clock(long (*seconds)()) {
    clock_fn = seconds ? seconds : &monotonic_seconds;
}

void TimestampCounter::Clear() {
    count_ = 0;
    last_ = 0;
}

void TimestampCounter::Increment() {
    ++count_;
    last_ = clock_fn();
}

unsigned long TimestampCounter::TimeSinceIncrement() const {
    long d = clock_fn() - last_;
    return d > 0 ? static_cast<unsigned long>(d) : 0;
}

std::string TimestampCounter::ReportStr(bool html) const {
    if (count_ == 0)
        return "0";
    unsigned long t = TimeSinceIncrement();
    char const* sep = html ? "&nbsp;" : " ";
    char text[64];   // the text is cut to 34 characters like the device's
    unsigned long count = count_;
    if (t <= 239)
        std::snprintf(text, sizeof text, "%lu (%lu%ssec)", count, t, sep);
    else if (t <= 10799)
        std::snprintf(text, sizeof text, "%lu (%lu%smin)", count, (t + 30) / 60, sep);
    else
        std::snprintf(text, sizeof text, "%lu (%lu%shr)", count, (t + 1800) / 3600, sep);
    return std::string(text).substr(0, 34);
}

}  // namespace qv::zel::Statistics
