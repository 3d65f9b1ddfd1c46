/*
 * Splits a number of seconds into days, hours, minutes and seconds and prints the days only when
 * there are any.
 */
#include "lum/web/uptime_text.h"

#include <cstdio>

namespace lum::web {

namespace {
constexpr unsigned long seconds_per_minute = 60;
constexpr unsigned long seconds_per_hour = 60 * seconds_per_minute;
constexpr unsigned long seconds_per_day = 24 * seconds_per_hour;
}  // namespace

std::string uptime_text(unsigned long seconds) {
    // Each unit is what the next larger one leaves over: 90061 is 1 day, 3661 s remain for 1 hour,
    // 61 s for 1 minute, and 1 s is left.
    unsigned long const days = seconds / seconds_per_day;
    unsigned long const hours = seconds % seconds_per_day / seconds_per_hour;
    unsigned long const minutes = seconds % seconds_per_hour / seconds_per_minute;
    unsigned long const secs = seconds % seconds_per_minute;
    char text[64];
    if (days == 0)
        std::snprintf(text, sizeof text, "%02lu:%02lu:%02lu", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%lu %s %02lu:%02lu:%02lu", days,
                      days == 1 ? "day" : "days", hours, minutes, secs);
    return text;
}

}  // namespace lum::web
