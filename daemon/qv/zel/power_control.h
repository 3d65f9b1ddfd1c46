// Power control and the scheduled sleep, on units with a power-controller
// chip: the unit is on for a set time at the start of each daily cycle,
// then powers itself down until shortly before the next cycle begins.
//
// The chip takes 10-character commands through its driver's control file
// (sleep "02%08x" with the seconds, cancel "0100000000").  Units of the
// Kestra family have no chip: the monitor stands in for it (it stops its
// work and ends when the time is up, so that the watchdog restarts the
// unit).  reboot_now with 0 seconds is the daemon's orderly reboot.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"

namespace qv::zel {

class arena;

namespace power {

// The schedule, stored as "power-controller" ("e=%d;c=%d;o=%d;p=%d;s=%d").
struct data {
    bool enabled = false;      // e: schedule in force
    int cycle = 1440;          // c: cycle length, minutes (one of offered_cycles)
    int on_time = 60;          // o: minutes on at the start of each cycle
    int off_to_on_error = 5;   // p: minutes before a cycle's start in which no sleep begins
    int start = 0;             // s: minute of the day the cycles count from
    std::time_t next_shutdown = 0;   // not stored: set by check (seconds since the epoch)
};

// The cycle lengths a schedule may have, in minutes.
inline constexpr int offered_cycles[] = {30, 60, 120, 180, 360, 720, 1440};

// The record's settings into d (other letters ignored, missing ones kept).
void read_record(lum::configs::element& record, data& d);

// A cycle that is not offered becomes the default; the on time and the
// start are moved into the cycle.
void validate(data& d);

// What the schedule asks for at a local minute of the day (0 to 1439),
// now and with the seconds since boot (the settings are corrected first).
struct step {
    bool awake;                 // the on window or the end margin: no sleep now
    int sleep_minutes;          // in the sleep window: the sleep to program (0: none)
    std::time_t next_shutdown;  // the time the page shows
};
step plan(data const& d, int minute_of_day, std::time_t now, unsigned long uptime);

// The clocks the schedule reads: the time of day (local time by the
// process's time zone) and the seconds since boot.
struct clock {
    std::function<std::time_t()> now;
    std::function<unsigned long()> uptime;
};

class control {
public:
    explicit control(arena& a);
    control(control const&) = delete;
    control& operator=(control const&) = delete;

    // Reads the record, then corrects it.
    void update();
    // Writes the record, corrects it, cancels a sleep the schedule
    // programmed and plans again at once.
    void finalise();
    // Clears whatever sleep the chip still holds.
    void start();
    // The schedule step: programs or cancels the sleep, sets the next
    // shutdown.  The monitor runs it every 10 s, the web page through
    // get_data.
    void check();
    data get_data();
    // The page's changes: f(settings) under the lock; the save corrects them.
    template <typename F>
    void change(F f) {
        lum::os::mutex_guard g(mutex_);
        f(data_);
    }
    // The time of day on the schedule's clock.
    std::time_t now();
    // validate() on the settings.
    void validate_config();

    // A sleep or reboot is under way.
    bool pending() const { return pending_; }
    void set_pending(bool p) { pending_ = p; }
    // The schedule programmed a sleep.
    bool sleeping() const { return sleeping_; }

    void set_clock(clock c);

private:
    std::atomic<bool> pending_{false};
    arena& arena_;
    std::atomic<bool> sleeping_{false};
    data data_;
    lum::configs::element element_;
    lum::os::mutex mutex_{false};   // held by check, guards data_
    clock clock_;
};

// Reboot now (0) or sleep for the given seconds; true when done or
// programmed.
bool reboot_now(arena& a, unsigned long seconds);
void cancel_reboot_now(arena& a, bool announce);

}  // namespace power

}  // namespace qv::zel
