// Host build only: the model of the power-controller chip and of the
// real-time clock's square-wave setting behind lum/platform/driver_files.h.
//
// The chip's driver file takes a command of 10 characters per write and
// records it; reading it back answers as the test scripts it: the last
// command whole (the chip took it), a short answer, a different one, or
// the file refusing to open for reading.  The square-wave file records
// what is written to it.  Either file can be made absent.  Writes also go
// to devices.log in $LUM_SIM_LOG.  The model cuts no power: what a sleep
// command does to the unit is the daemon's to follow.
#pragma once

#include <string>
#include <vector>

namespace lum::platform::power_chip_model {

inline constexpr char const* control_file = "/sys/bus/i2c/devices/0-0022/control";
inline constexpr char const* square_wave_file = "/sys/class/rtc/rtc0/device/sqwfreq";

enum class readback {
    equal,        // the last command as written
    short_read,   // its first 5 characters
    different,    // 10 other characters
    unopenable,   // the file does not open for reading
};

// Both files there, reading back what was written, nothing recorded.
void reset();
void set_readback(readback how);
void set_control_present(bool present);
void set_square_wave_present(bool present);

// Every write to the control file and to the square-wave file, in order.
std::vector<std::string> commands();
std::vector<std::string> square_wave_writes();

}  // namespace lum::platform::power_chip_model
