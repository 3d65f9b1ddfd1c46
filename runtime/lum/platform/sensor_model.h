// Host build only: the model of the I2C temperature sensors behind
// lum/platform/driver_files.h: "/sys/bus/i2c/devices/0-%04x/temp1_input"
// of each sensor address, read as the driver gives it (millidegrees
// Celsius in decimal and a newline).
//
// After reset() one sensor answers, at default_address with
// default_reading; tests set the text a sensor's file holds (an empty
// text reads nothing), add sensors at other addresses and take them away
// (the file is then not there).
#pragma once

#include <string>

namespace lum::platform::sensor_model {

inline constexpr unsigned default_address = 0x49;
inline constexpr char const* default_reading = "25000\n";

// The file's path for a sensor address.
std::string input_file(unsigned address);

void reset();
void set(unsigned address, std::string const& text);
void remove(unsigned address);

}  // namespace lum::platform::sensor_model
