// The one place that knows a call changes the machine itself, or talks to
// hardware the host lacks: restarting it, setting its clocks, loading
// kernel modules, signalling init and every process, the system console,
// requests to the board drivers.  Managers never make these calls
// directly.
//
// The host build (the default) records each call instead of making it:
// kept in memory for tests and appended to "platform.log" in the folder
// named by LUM_SIM_LOG.  A recorded restart ends the process with
// restart_status() only where the program asked for that; in a booted
// simulated device (sim/device --boot) it also ends that boot, whichever
// of the device's processes made it, and sim/device boots again with the
// same flash.  The device build (LUM_DEVICE_BUILD) makes the real calls.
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
// and the upgrader's choice; never set in a test program).
void set_restart_exits(bool exits);

// Signals init (process 1): SIGTSTP stops it, SIGCONT resumes it.
bool signal_init(int signal);
// Signals every process but init and the caller (kill with pid -1).
bool signal_all(int signal);
// Flushes the file systems (sync).
void sync_file_systems();
// The host build carries these three out only in a booted simulated
// device, whose PID namespace keeps them to the device's own processes
// (and its flash), and only when the process can show it runs there
// (inside_simulated_device); otherwise it only records them.

// Opens the system console ("/dev/console") for writing: a descriptor, or
// -1 when refused.  The host build opens the simulated device's console
// (its terminal, or a file under /var/log/sim) and refuses outside it.
int open_console();

// Host build: whether this process can show that it runs inside
// sim/device: the marker sim/device sets, and a PID namespace that is not
// the host's.  The device build answers false.
bool inside_simulated_device();

// The time of day (the device's clock keeps local time).  The host build
// reads the system's clock; in a process whose LUM_SIM_TIME_OF_DAY names
// seconds since 1970 the clock stands at that value; after a recorded
// set_time_of_day it runs on from the value set.
timespec time_of_day();
// Set the time of day; false when refused.
bool set_time_of_day(timespec const& when);
// Set the battery-backed clock from the time of day given.
bool set_rtc(std::time_t when);
// Load a kernel module with its parameters, and unload one.  The device
// build runs the system's modprobe, so that the module's dependencies come
// and go with it, as the firmware's command lines have it: "modprobe ",
// the option ("-r " to unload, else nothing), a blank, the module and the
// parameters; to load nf_conntrack_ftp thus "modprobe  nf_conntrack_ftp".
bool load_module(std::string const& name, std::string const& parameters);
bool unload_module(std::string const& name);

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
    std::string name;     // "restart", "set_time_of_day", "set_rtc", "load_module",
                          // "unload_module",
                          // "signal_init", "signal_all", "sync", "open_console"
    std::string detail;   // the arguments as text; ", in the device" when carried out there
};

// What this process recorded (host build; empty on the device).
std::vector<call> recorded();
void clear_recorded();

}  // namespace lum::platform
