// Host build: every call is recorded; the few that the simulated device
// can contain are also carried out there.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>

#include "lum/os/line_queue.h"
#include "lum/platform/platform.h"
#include "lum/platform/record.h"

namespace lum::platform {

namespace {

bool restart_exits = false;

// Told to the first process of a booted simulated device: a restart was
// recorded, the boot ends with the restart status.
constexpr int device_restart_signal = SIGUSR1;
// What was logged before a restart may wait this long for a console that
// does not drain.
constexpr unsigned long last_lines_wait_ms = 2000;
// The device's flash, whose file system the sync flushes.
constexpr char const* device_flash = "/etc/config";
constexpr char const* carried_out = ", in the device";

std::string link_of(char const* path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

bool marked(char const* variable) {
    char const* value = std::getenv(variable);
    return value && std::strcmp(value, "1") == 0;
}

// sim/device --boot marks the processes of a booted device.
bool in_booted_device() { return marked("LUM_SIM_BOOTED") && inside_simulated_device(); }

std::string signal_name(int signal) {
    char const* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

bool signal_process(char const* call, pid_t pid, int signal) {
    bool const act = in_booted_device();
    record(call, signal_name(signal) + (act ? carried_out : ""));
    return !act || ::kill(pid, signal) == 0;
}

}  // namespace

bool inside_simulated_device() {
    char const* host_ns = std::getenv("LUM_SIM_HOST_PIDNS");
    if (!marked("LUM_SIM_DEVICE") || !host_ns || !*host_ns)
        return false;
    std::string own = link_of("/proc/self/ns/pid");
    return !own.empty() && own != host_ns;
}

void set_restart_exits(bool exits) { restart_exits = exits; }

int restart_status() {
    char const* named = std::getenv("LUM_RESTART_STATUS");
    if (!named || !*named)
        return -1;
    char* end = nullptr;
    long const status = std::strtol(named, &end, 10);
    return *end == '\0' && status > 0 && status < 256 ? static_cast<int>(status) : -1;
}

void restart() { restart_by(""); }

void restart_by(std::string const& cause) {
    record("restart", cause);
    std::cout << std::flush;
    lum::os::line_queue::drain_all(last_lines_wait_ms);
    std::fflush(nullptr);
    if (in_booted_device())
        ::kill(1, device_restart_signal);
    if (restart_exits) {
        // without a status that boots it again, the process still ends
        int const status = restart_status();
        std::_Exit(status > 0 ? status : EXIT_FAILURE);
    }
}

bool signal_init(int signal) { return signal_process("signal_init", 1, signal); }

bool signal_all(int signal) { return signal_process("signal_all", -1, signal); }

void sync_file_systems() {
    bool const act = in_booted_device();
    record("sync", act ? carried_out + 2 : "");
    if (!act)
        return;
    int fd = ::open(device_flash, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

int open_console() {
    if (!inside_simulated_device()) {
        record("open_console", "refused outside the simulated device");
        errno = EPERM;
        return -1;
    }
    record("open_console", "");
    // a file where the device has no terminal: every opener adds to it
    return ::open("/dev/console", O_WRONLY | O_NOCTTY | O_APPEND | O_CLOEXEC);
}

namespace {

constexpr char const* frozen_time_variable = "LUM_SIM_TIME_OF_DAY";
constexpr long nanoseconds_per_second = 1000000000L;

// The simulated clock after a recorded set: the value set and the
// monotonic reading then.
struct set_clock {
    std::mutex lock;
    bool set = false;
    timespec value{};
    timespec at{};
};

set_clock& simulated_clock() {
    static set_clock clock;
    return clock;
}

timespec monotonic_now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

}  // namespace

timespec time_of_day() {
    set_clock& c = simulated_clock();
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.set) {
            timespec const now = monotonic_now();
            long long ns = (now.tv_sec - c.at.tv_sec) * nanoseconds_per_second +
                           (now.tv_nsec - c.at.tv_nsec) + c.value.tv_nsec;
            timespec t{};
            t.tv_sec = c.value.tv_sec + static_cast<std::time_t>(ns / nanoseconds_per_second);
            t.tv_nsec = static_cast<long>(ns % nanoseconds_per_second);
            return t;
        }
    }
    if (char const* frozen = std::getenv(frozen_time_variable)) {
        char* end = nullptr;
        long long const seconds = std::strtoll(frozen, &end, 10);
        if (end != frozen && *end == '\0') {
            timespec t{};
            t.tv_sec = static_cast<std::time_t>(seconds);
            return t;
        }
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool set_time_of_day(timespec const& when) {
    std::ostringstream s;
    s << when.tv_sec << "." << when.tv_nsec / 1000000;
    record("set_time_of_day", s.str());
    set_clock& c = simulated_clock();
    std::lock_guard<std::mutex> g(c.lock);
    c.set = true;
    c.value = when;
    c.at = monotonic_now();
    return true;
}

bool set_rtc(std::time_t when) {
    record("set_rtc", std::to_string(static_cast<long long>(when)));
    return true;
}

bool load_module(std::string const& name, std::string const& parameters) {
    record("load_module", parameters.empty() ? name : name + " " + parameters);
    return true;
}

bool unload_module(std::string const& name) {
    record("unload_module", name);
    return true;
}

}  // namespace lum::platform
