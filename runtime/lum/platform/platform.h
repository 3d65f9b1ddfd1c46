// The one place that knows a call changes the machine itself, or talks to
// hardware the host lacks: restarting it, setting its clocks, loading
// kernel modules, requests to the board drivers.  Managers never make
// these calls directly.
//
// The host build (the default) records each call instead of making it:
// kept in memory for tests and appended to "platform.log" in the folder
// named by LUM_SIM_LOG.  A recorded restart ends the process with
// restart_status() only where the daemon asked for that; sim/device boots
// it again with the same flash.  The device build (LUM_DEVICE_BUILD)
// makes the real calls.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace lum::platform {

// Host build: the exit status that ends a process whose restart was
// recorded.  sim/device names it in LUM_RESTART_STATUS and boots the
// device again on it; -1 when nothing names one (and on the device).
int restart_status();

// Restart the system.  Returns only when the restart did not happen.
void restart();
// Host build: whether a recorded restart ends the process (the daemon's
// choice; never set in a test program).
void set_restart_exits(bool exits);

// Set the time of day; false when refused.
bool set_time_of_day(timespec const& when);
// Set the battery-backed clock from the time of day given.
bool set_rtc(std::time_t when);
// Load a kernel module with its parameters.
bool load_module(std::string const& name, std::string const& parameters);

// Requests to the board drivers, character devices answered by ioctls
// ("/dev/zelconf").  The host build answers from models of the drivers
// (lum/platform/factory_model.h) and records nothing: they only read.
enum class request_status { done, open_failed, request_failed };
// Opens the device read-write, makes the one request on `buffer` (`size`
// bytes, the size the request number declares; read and written), and
// closes the device again.
request_status board_request(char const* device, unsigned long request, void* buffer,
                             std::size_t size);

struct call {
    std::string name;     // "restart", "set_time_of_day", "set_rtc", "load_module"
    std::string detail;   // the arguments as text
};

// What this process recorded (host build; empty on the device).
std::vector<call> recorded();
void clear_recorded();

}  // namespace lum::platform
