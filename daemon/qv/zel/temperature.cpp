/*
 * Builds the path of an I2C temperature sensor, prints readings and compares them with limits;
 * readings are in millidegrees, limits in whole degrees.
 */
#include "qv/zel/temperature.h"

#include <cstdio>
#include <cstdlib>

namespace qv::zel {

namespace {
constexpr int millidegrees_per_degree = 1000;
}

std::string temperature_input(int address) {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/bus/i2c/devices/0-%04x/temp1_input",
                  static_cast<unsigned>(address));
    return path;
}

std::string temp_to_string(int millidegrees) {
    int const centidegrees = millidegrees / 10;   // truncates toward zero
    int const magnitude = std::abs(centidegrees);
    // The sign is printed apart because the division by 100 can lose it: -505 gives -50 and prints
    // as "-0.50".
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d", centidegrees < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    return text;
}

temperature_condition judge_temperature(int millidegrees, int lower, int upper) {
    // Widened so that a limit times 1000 cannot overflow; a reading equal to a limit is normal.
    long long const value = millidegrees;
    if (value > static_cast<long long>(upper) * millidegrees_per_degree)
        return temperature_condition::high;
    if (value < static_cast<long long>(lower) * millidegrees_per_degree)
        return temperature_condition::low;
    return temperature_condition::normal;
}

}  // namespace qv::zel
