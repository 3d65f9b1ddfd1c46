// The temperature sensor's readings as the service judges and shows them.
#pragma once

#include <string>

namespace qv::zel {

// The I2C addresses a temperature sensor may have, in the order the self
// test looks (the later one found wins).
inline constexpr int temp_sens_addresses[] = {0x49, 0x4d};

// The sensor's input in sysfs: millidegrees in decimal.
std::string temperature_input(int address);

// Millidegrees Celsius as text with two decimals ("45.25", "-1.50"); the
// last digit is dropped, so -5 shows as "0.00".
std::string temp_to_string(int millidegrees);

enum class temperature_condition { low = -1, normal = 0, high = 1 };

// A reading against the limits in whole degrees: above the upper is high,
// below the lower is low (the high test wins when the limits cross).
temperature_condition judge_temperature(int millidegrees, int lower, int upper);

}  // namespace qv::zel
