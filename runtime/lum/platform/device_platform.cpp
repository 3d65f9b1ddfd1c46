// Device build: the real calls.
#include <fcntl.h>
#include <linux/rtc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cstring>

#include "lum/os/line_queue.h"
#include "lum/os/process.h"
#include "lum/platform/platform.h"

namespace lum::platform {

void set_restart_exits(bool) {}

int restart_status() { return -1; }

// The order matters: the log is drained first, for at most 2 seconds, then file systems are
// synced, because reboot(2) does not flush them itself and unsaved data would be lost.
void restart() {
    // what was logged last reaches the console, unless it does not drain
    constexpr unsigned long last_lines_wait_ms = 2000;
    lum::os::line_queue::drain_all(last_lines_wait_ms);
    ::sync();
    ::reboot(RB_AUTOBOOT);
}

bool signal_init(int signal) { return ::kill(1, signal) == 0; }

// On Linux, pid -1 reaches every process the caller may signal except init and the caller itself.
bool signal_all(int signal) { return ::kill(-1, signal) == 0; }

void sync_file_systems() { ::sync(); }

// O_NOCTTY keeps the console from becoming this process's controlling terminal.
int open_console() { return ::open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

bool inside_simulated_device() { return false; }

timespec time_of_day() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Changes only the system clock; the hardware clock needs a separate set_rtc().
bool set_time_of_day(timespec const& when) { return ::clock_settime(CLOCK_REALTIME, &when) == 0; }

bool set_rtc(std::time_t when) {
    int fd = ::open("/dev/rtc", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The hardware clock is set to local time, not UTC. Both structures count months from 0 and
    // years from 1900, so the fields copy unchanged: March 2024 is month 2, year 124.
    std::tm tm{};
    ::localtime_r(&when, &tm);
    rtc_time rt{};
    rt.tm_sec = tm.tm_sec;
    rt.tm_min = tm.tm_min;
    rt.tm_hour = tm.tm_hour;
    rt.tm_mday = tm.tm_mday;
    rt.tm_mon = tm.tm_mon;
    rt.tm_year = tm.tm_year;
    bool ok = ::ioctl(fd, RTC_SET_TIME, &rt) == 0;
    ::close(fd);
    return ok;
}

namespace {

// The module names and parameters are the firmware's own, never outside
// text.
bool modprobe(char const* option, std::string const& name, std::string const& parameters) {
    std::string command = std::string("modprobe ") + option + " " + name;
    if (!parameters.empty())
        command += " " + parameters;
    lum::os::process p(false);
    // The exit status is asked for only if the start succeeded; success means modprobe returned 0.
    return p.start(command.c_str(), false) && p.get_retval() == 0;
}

}  // namespace

bool load_module(std::string const& name, std::string const& parameters) {
    return modprobe("", name, parameters);
}

bool unload_module(std::string const& name) { return modprobe("-r ", name, ""); }

// Real calls are not recorded here, so the list is always empty.
std::vector<call> recorded() { return {}; }
void clear_recorded() {}

}  // namespace lum::platform
