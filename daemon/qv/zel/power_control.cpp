/*
 * Turns the stored daily schedule into sleep and wake actions. Settings are read from the record
 * into one data object and corrected by validate(). check() passes them with the clocks to plan(),
 * which touches no state and returns a step. check() then either programs a sleep through
 * reboot_now() or withdraws the programmed one through cancel_reboot_now(). The mutex guards the
 * settings and clocks, while the sleeping and pending flags are atomic, so reboot_now() can set
 * pending while check() holds the lock.
 */
#include "qv/zel/power_control.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>

#include "lum/os/delay.h"
#include "lum/platform/driver_files.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/log.h"
#include "qv/zel/reboot_handler.h"
#include "qv/zel/root_services.h"
#include "qv/zel/settings.h"

namespace qv::zel::power {

namespace {

namespace files = lum::platform::driver_files;

constexpr char const* control_file = "/sys/bus/i2c/devices/0-0022/control";
constexpr char const* square_wave_file = "/sys/class/rtc/rtc0/device/sqwfreq";
constexpr char const* cancel_command = "0100000000";
constexpr std::size_t command_size = 10;
constexpr int default_cycle = 1440;
constexpr int minutes_per_day = 1440;
constexpr int minutes_per_hour = 60;
constexpr long long seconds_per_minute = 60;
constexpr int granularity = 5;            // minutes of on time and start
constexpr unsigned long settle_uptime = 300;  // seconds: no sleep sooner after a start
constexpr int emulated_sleep = 300;       // seconds the monitor waits for the chip to act
constexpr unsigned long longest_sleep = 0xFFFFFFFFul;   // what 8 hex digits hold

// Writes the whole text to a driver file; false when it does not open.
bool write_file(char const* path, std::string const& text) {
    int fd = files::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    files::write(fd, text.data(), text.size());
    files::close(fd);
    return true;
}

// The console line is printed regardless; the log line is written when the mask has the SYS bit.
void say(std::string const& line, std::string const& sys_line) {
    std::cout << "POWER: " << line << std::endl;
    if (log::enabled(log::SYS))
        log::writer << "SYS: " << sys_line << std::endl;
}

// Programs the chip; the failure's message, empty when it took the command.
std::string program_chip(std::string const& command) {
    if (!write_file(square_wave_file, "1\n"))
        return std::string("failed to set sleep time, cannot open ") + square_wave_file;
    if (!write_file(control_file, command))
        return std::string("failed to set sleep time, cannot write to ") + control_file;
    // write_file reports just a failed open, so the command is read back and must match in all ten
    // characters before the sleep counts as programmed.
    int fd = files::open(control_file, O_RDONLY);
    if (fd < 0)
        return std::string("failed to set sleep time, cannot read from ") + control_file;
    char answer[command_size];
    std::size_t got = 0;
    // One read may return fewer than ten characters, so reading goes on until the buffer is full;
    // end of file or an error leaves got short.
    while (got < command_size) {
        ssize_t n = files::read(fd, answer + got, command_size - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    files::close(fd);
    if (got < command_size)
        return "failed to set sleep time!";
    std::string const read_back(answer, command_size);
    if (read_back != command)
        return "failed to confirm the sleep time, set " + command + ", readback " + read_back;
    return {};
}

std::time_t system_now() { return std::time(nullptr); }

}  // namespace

void read_record(lum::configs::element& record, data& d) {
    settings::each(record, [&d](char letter, char const* v) {
        int const n = settings::number(v);
        switch (letter) {
        case 'e': d.enabled = n != 0; break;
        case 'c': d.cycle = n; break;
        case 'o': d.on_time = n; break;
        case 'p': d.off_to_on_error = n; break;
        case 's': d.start = n; break;
        }
    });
}

void validate(data& d) {
    // A stored cycle the page never offers (0 among them) is the default:
    // the schedule divides by it.
    if (std::find(std::begin(offered_cycles), std::end(offered_cycles), d.cycle) ==
        std::end(offered_cycles))
        d.cycle = default_cycle;
    // Rounds down to a multiple of 5, so 62 becomes 60. A value of 3 becomes 0 and then, for a
    // cycle of 360, 355. An on time equal to the cycle is kept and leaves no sleep window.
    d.on_time -= d.on_time % granularity;
    if (d.on_time <= 0 || d.on_time > d.cycle)
        d.on_time = d.cycle - granularity;
    d.start -= d.start % granularity;
    // The start is a minute of the cycle.
    if (d.start >= d.cycle || d.start < 0)
        d.start = 0;
    // Moves the start back until the on time fits before the cycle's end: with a cycle of 1440 and
    // 60 minutes on, a start of 1435 becomes 1380.
    if (d.on_time + d.start > d.cycle)
        d.start = d.cycle - d.on_time;
}

step plan(data const& settings, int minute_of_day, std::time_t now, unsigned long uptime) {
    // check() can run between a change to the settings and their correction, so the copy is
    // validated here and the caller's settings stay untouched.
    data d = settings;   // a cycle of 0 would divide by it
    validate(d);
    // Wide: the off-to-on error is stored as it came.
    long long const m = minute_of_day, c = d.cycle, o = d.on_time, s = d.start;
    // Minutes into the current cycle. Before the day's start minute, the count runs from
    // yesterday's start: with s 30, c 360 and m 10 it is (1440 - 30 + 10) % 360 = 340.
    long long const position = m >= s ? (m - s) % c : (minutes_per_day - s + m) % c;
    bool const on_window = position < o;
    // With c 360, o 60 and p 5, positions 0 to 59 and 355 to 359 are awake. At 357 the next sleep
    // window is 3 + 60 = 63 minutes away. A margin of c - o or more leaves no room for sleep.
    if (on_window || position >= c - d.off_to_on_error) {
        // The next sleep window starts o minutes into the next cycle (in
        // the end margin the next cycle begins c - position minutes on).
        long long const minutes = on_window ? o - position : c - position + o;
        long long const at = now + minutes * seconds_per_minute;
        return {true, 0, static_cast<std::time_t>(at / seconds_per_minute * seconds_per_minute)};
    }
    // Neither awake nor a sleep to program: check() leaves the chip alone and shows the moment the
    // settling time ends.
    if (uptime < settle_uptime)
        return {false, 0, now + static_cast<std::time_t>(settle_uptime - uptime)};
    // Wakes one minute before the next cycle: position 340 of 360 gives 19 minutes.
    long long minutes = c - 1 - position;
    if (minutes > minutes_per_day)
        minutes = 1;
    return {false, static_cast<int>(minutes), now};
}

control::control(arena& a)
    : arena_(a),
      element_(a.config, "power-controller", ""),
      clock_{system_now, lum::os::uptime} {}

void control::set_clock(clock c) {
    lum::os::mutex_guard g(mutex_);
    clock_ = std::move(c);
}

void control::update() {
    {
        lum::os::mutex_guard g(mutex_);
        read_record(element_, data_);
    }
    validate_config();
}

// The lock is given up before validate_config() and check(), which take it themselves.
void control::finalise() {
    {
        lum::os::mutex_guard g(mutex_);
        element_.formatted_set("e=%d;c=%d;o=%d;p=%d;s=%d", data_.enabled ? 1 : 0, data_.cycle,
                               data_.on_time, data_.off_to_on_error, data_.start);
    }
    validate_config();
    // A sleep programmed under the old settings must go first: while sleeping_ is set, check()
    // would not program a new length. This also withdraws it when the schedule has just been
    // disabled.
    if (sleeping_.exchange(false))
        cancel_reboot_now(arena_, true);
    check();
}

void control::start() { cancel_reboot_now(arena_, false); }

void control::validate_config() {
    lum::os::mutex_guard g(mutex_);
    validate(data_);
}

void control::check() {
    lum::os::mutex_guard g(mutex_);
    // A disabled schedule leaves next_shutdown at its last value.
    if (!data_.enabled)
        return;
    std::time_t const now = clock_.now();
    std::tm local{};
    ::localtime_r(&now, &local);
    step const next =
        plan(data_, local.tm_hour * minutes_per_hour + local.tm_min, now, clock_.uptime());
    data_.next_shutdown = next.next_shutdown;
    if (next.awake) {
        // The exchange makes the cancel happen once per programmed sleep, not at each check in the
        // on window.
        if (sleeping_.exchange(false))
            cancel_reboot_now(arena_, true);
        return;
    }
    if (sleeping_ || next.sleep_minutes == 0)
        return;
    // sleeping_ is set only on success, so a chip that refused the command is tried again at the
    // next check.
    if (reboot_now(arena_, static_cast<unsigned long>(next.sleep_minutes * seconds_per_minute)))
        sleeping_ = true;
}

std::time_t control::now() {
    lum::os::mutex_guard g(mutex_);
    return clock_.now();
}

data control::get_data() {
    // Planning first makes the returned next_shutdown current. check() has released the lock by
    // the time it is taken here for the copy.
    check();
    lum::os::mutex_guard g(mutex_);
    return data_;
}

bool reboot_now(arena& a, unsigned long seconds) {
    control* const pc = a.power.get();
    if (pc)
        pc->set_pending(true);
    if (seconds == 0) {
        a.root.shutdown_dsl_module();
        say("unit will reboot now.", "unit will reboot now");
        reboot_handler();
        return true;
    }
    // A larger count would need a ninth hex digit, and the command buffer would cut off its last
    // one.
    seconds = std::min(seconds, longest_sleep);
    std::string const count = std::to_string(seconds);
    if (a.branding.is_kestra_family()) {
        // No Kestra unit carries a DSL module.
        if (a.dsl) {
            qv::__qv_assert_failed(__FILE__, __LINE__, "reboot_now");
            a.root.shutdown_dsl_module();
        }
        say("unit entering sleep mode for " + count + " seconds.",
            "unit entering sleep mode for " + count + " seconds.");
        unsigned long const longest = std::numeric_limits<int>::max();
        a.root.emulate_power_chip(static_cast<int>(std::min(seconds, longest)));
        return true;
    }
    char command[command_size + 1];
    // 19 minutes are 1140 seconds, hex 474, giving "0200000474".
    std::snprintf(command, sizeof command, "02%08lx", seconds);
    std::string const failure = program_chip(command);
    if (!failure.empty()) {
        std::cout << "POWER: " << failure << std::endl;
        if (pc)
            pc->set_pending(false);
        return false;
    }
    // Stopped only after the chip has confirmed, so a failed attempt leaves the DSL module
    // running.
    a.root.shutdown_dsl_module();
    // Should the chip not cut the power, the monitor restarts the unit.
    a.root.emulate_power_chip(emulated_sleep);
    say("unit will enter sleep mode in 60 seconds for " + count + " seconds.",
        "unit will enter sleep mode in 60 seconds for " + count + " seconds.");
    return true;
}

// With announce false, as in start(), the cancel is silent and the DSL module is not started.
void cancel_reboot_now(arena& a, bool announce) {
    if (announce)
        say("scheduled sleep cancelled.", "scheduled sleep cancelled.");
    if (!a.branding.is_kestra_family())
        write_file(control_file, cancel_command);
    a.root.cancel_emulate_power_chip();
    if (control* pc = a.power.get())
        pc->set_pending(false);
    if (announce)
        a.root.start_dsl_module();
}

}  // namespace qv::zel::power
