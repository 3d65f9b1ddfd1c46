/*
 * Reads the monotonic and the wall clock and turns durations and counts into text. The functions
 * that fill a caller's buffer do nothing when it is null or its size is not positive, and
 * otherwise leave it terminated, cutting the text if it is too long.
 */
#include "qv/zel/texts.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "qv/reporters.h"

namespace qv::zel {

unsigned long UptimeSeconds() {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        __qv_assert_failed(__FILE__, __LINE__, "UptimeSeconds");
        return 0;
    }
    return static_cast<unsigned long>(now.tv_sec);
}

std::string timestamp_now() {
    std::time_t const now = std::time(nullptr);
    std::tm t{};
    // gmtime_r fills the local struct, where gmtime would share a static one between threads.
    gmtime_r(&now, &t);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

void convert_time_to_str(unsigned long seconds, char* out, int size) {
    // A negative size would become a huge one when converted to size_t below.
    if (!out || size <= 0)
        return;
    // For example, 90061 seconds are 1 day with 3661 left, which prints as "1 day 01:01:01".
    unsigned long const days = seconds / 86400;
    unsigned long rest = seconds % 86400;
    unsigned long const hours = rest / 3600;
    rest %= 3600;
    unsigned long const minutes = rest / 60;
    unsigned long const secs = rest % 60;
    auto const n = static_cast<std::size_t>(size);
    if (days == 0)
        std::snprintf(out, n, "%02lu:%02lu:%02lu", hours, minutes, secs);
    else if (days == 1)
        std::snprintf(out, n, "%lu day %02lu:%02lu:%02lu", days, hours, minutes, secs);
    else
        std::snprintf(out, n, "%lu days %02lu:%02lu:%02lu", days, hours, minutes, secs);
}

void format_byte_count(unsigned long long bytes, char* out, int size) {
    if (!out || size <= 0)
        return;
    struct unit {
        unsigned long long bytes;
        char const* name;
    };
    static unit const units[] = {
        {1ull << 40, "TB"}, {1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "kB"}};
    auto const n = static_cast<std::size_t>(size);
    // Units run from large to small, so the first one that fits at least once is the right one.
    for (unit const& u : units) {
        unsigned long long const whole = bytes / u.bytes;
        if (whole > 0) {
            // 1024ths of the unit, truncated to hundredths.
            unsigned long long const hundredths = ((bytes / (u.bytes / 1024)) % 1024) * 25 / 256;
            // 1536 bytes give whole = 1 and 512 left over 1024ths; 512 * 25 / 256 = 50 makes "1.50
            // kB". Truncation keeps the fraction at 99 or below, so it never has to carry into the
            // whole part.
            std::snprintf(out, n, "%lu.%02lu %s", static_cast<unsigned long>(whole),
                          static_cast<unsigned long>(hundredths), u.name);
            return;
        }
    }
    std::snprintf(out, n, "%llu B", bytes);
}

void format_packet_count(unsigned long long n, char* out, int size) {
    if (!out || size <= 0)
        return;
    auto const room = static_cast<std::size_t>(size);
    // As large as out, so the plain digits can be copied there if the commas do not fit.
    std::vector<char> digits(room);
    int const d = std::snprintf(digits.data(), room, "%llu", n);
    // d / 3 covers the commas needed: 1000000 has 7 digits and 2 commas, so it takes a size of 10
    // with the NUL.
    if (d < 0 || d >= size || d + d / 3 >= size) {
        std::snprintf(out, room, "%s", digits.data());
        return;
    }
    std::size_t k = 0;
    for (int i = 0; i < d; ++i) {
        out[k++] = digits[static_cast<std::size_t>(i)];
        // A comma follows when a multiple of three digits remains: in 1000000 after the first
        // digit, with 6 to come, and after the fourth, with 3.
        int const to_come = d - i - 1;
        if (to_come > 0 && to_come % 3 == 0)
            out[k++] = ',';
    }
    out[k] = '\0';
}

}  // namespace qv::zel
