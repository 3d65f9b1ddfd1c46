// Device build: the real calls.
#include <fcntl.h>
#include <linux/rtc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "lum/platform/platform.h"

namespace lum::platform {

void set_restart_exits(bool) {}

int restart_status() { return -1; }

void restart() {
    ::sync();
    ::reboot(RB_AUTOBOOT);
}

bool signal_init(int signal) { return ::kill(1, signal) == 0; }

bool signal_all(int signal) { return ::kill(-1, signal) == 0; }

void sync_file_systems() { ::sync(); }

int open_console() { return ::open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

bool inside_simulated_device() { return false; }

bool set_time_of_day(timespec const& when) { return ::clock_settime(CLOCK_REALTIME, &when) == 0; }

bool set_rtc(std::time_t when) {
    int fd = ::open("/dev/rtc", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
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

bool load_module(std::string const& name, std::string const& parameters) {
    std::string path = "/lib/modules/" + name + ".ko";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::syscall(SYS_finit_module, fd, parameters.c_str(), 0) == 0;
    ::close(fd);
    return ok;
}

std::vector<call> recorded() { return {}; }
void clear_recorded() {}

}  // namespace lum::platform
