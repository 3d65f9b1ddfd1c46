/*
 * Feeds the hardware watchdog and reboots the unit when a watched thread stops reporting. Each
 * thread_watch adds itself to a shared list and removes itself when destroyed. The free toggle()
 * writes to the device and, once start_thread_watch has run, makes a pass of check() over the
 * list; the first dead watch leads to died(). A watched thread resets its own count through
 * thread_watch::toggle.
 */
#include "qv/zel/watchdog.h"

#include <fcntl.h>

#include <algorithm>
#include <iostream>
#include <list>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "lum/platform/driver_files.h"
#include "qv/zel/log.h"
#include "qv/zel/processes.h"
#include "qv/zel/reboot_handler.h"

int enable_thread_watching = 1;

namespace qv::zel::watchdog {

namespace {

constexpr char const* device = "/dev/watchdog";
// A watch is dead at the fourth feed in a row without a toggle.
constexpr int missed_limit = 3;

std::atomic<int> watch_fd{-1};
std::atomic<bool> block_toggle{false};
std::atomic<bool> thread_watching{false};
std::atomic<unsigned long> reboot_wait_us{1000000};
std::atomic<unsigned long> check_interval_us{25000000};

// Every watch, in order of construction, and the lock of the list; both
// made with the first watch and never destroyed.
struct watchers {
    lum::os::mutex lock{false};
    std::list<thread_watch*> list;
};

watchers& the_watchers() {
    // A plain static object could be destroyed before a static watch whose destructor still needs
    // the list.
    static watchers* w = new watchers;
    return *w;
}

void died(std::string const& name) {
    std::cout << "WATCHDOG: " << name << " died, rebooting." << std::endl;
    if (log::enabled(log::SYS))
        log::writer << "SYS: watchdog: " << name << " died, rebooting." << std::endl;
    lum::os::delay(reboot_wait_us);
    reboot_handler();
    // Still here: the hardware watchdog, no longer fed, resets the unit.
    block_toggle = true;
}

}  // namespace

void initialise() {
    kill_process("watchdog", true, nullptr, false);
    // Taking the descriptor out first keeps later feeds off it while it is closed. If the open
    // below fails, -1 stays and toggle writes nothing.
    int const old = watch_fd.exchange(-1);
    if (old >= 0)
        lum::platform::driver_files::close(old);
    int const fd = lum::platform::driver_files::open(device, O_WRONLY);
    if (fd < 0)
        return;
    char const zero = 0;
    lum::platform::driver_files::write(fd, &zero, 1);
    watch_fd = fd;
}

void set_check_interval(unsigned long microseconds) { check_interval_us = microseconds; }

unsigned long check_interval() { return check_interval_us; }

void start_thread_watch() {
    thread_watching = true;
    block_toggle = false;
}

void toggle() {
    int const fd = watch_fd;
    if (!block_toggle && fd >= 0) {
        char const zero = 0;
        lum::platform::driver_files::write(fd, &zero, 1);
    }
    if (!enable_thread_watching || !thread_watching)
        return;
    std::string dead;
    {
        watchers& w = the_watchers();
        lum::os::mutex_guard g(w.lock);
        auto const found =
            std::find_if(w.list.begin(), w.list.end(), [](thread_watch* t) { return t->check(); });
        if (found == w.list.end())
            return;
        // The name is copied because the watch may be destroyed once the lock is released; died()
        // runs unlocked since it waits.
        dead = (*found)->name();
    }
    died(dead);
}

bool feeds_blocked() { return block_toggle; }

void set_reboot_wait(unsigned long microseconds) { reboot_wait_us = microseconds; }

thread_watch::thread_watch(char const* name, lum::os::thread_os_iface& thread)
    : name_(name ? name : ""), thread_(thread) {
    watchers& w = the_watchers();
    lum::os::mutex_guard g(w.lock);
    w.list.push_back(this);
}

thread_watch::~thread_watch() {
    watchers& w = the_watchers();
    lum::os::mutex_guard g(w.lock);
    w.list.remove(this);
}

void thread_watch::enable() { enabled_ = true; }

void thread_watch::toggle() { missed_ = 0; }

// The next check of an enabled watch makes this 4, above the limit of 3, and so finds it dead at
// once.
void thread_watch::dead() { missed_ = missed_limit; }

bool thread_watch::check() {
    if (!enabled_)
        return false;
    // Counts 1 to 3 pass and 4 is dead, but a thread in either state tested below is dead whatever
    // its count.
    int const missed = ++missed_;
    int const state = thread_.state();
    if (state == lum::os::detached || state == lum::os::uhexcept)
        return true;
    return missed > missed_limit;
}

}  // namespace qv::zel::watchdog
