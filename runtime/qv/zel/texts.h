// Texts for durations, byte counts and packet counts, and the clocks
// they are read from.
#pragma once

#include <string>

namespace qv::zel {

// Seconds of the monotonic clock; 0 (with an assertion report) when it
// cannot be read.
unsigned long UptimeSeconds();
// The time of day in UTC as hh:mm:ss.
std::string timestamp_now();
// "hh:mm:ss", "1 day hh:mm:ss" or "N days hh:mm:ss".
void convert_time_to_str(unsigned long seconds, char* out, int size);
// "1.50 kB" and the like in TB, GB, MB, kB, or "N B" below 1024.
void format_byte_count(unsigned long long bytes, char* out, int size);
// Decimal with a comma between groups of three digits (1,000,000) when
// the commas fit in out, else the plain digits.
void format_packet_count(unsigned long long n, char* out, int size);

}  // namespace qv::zel
