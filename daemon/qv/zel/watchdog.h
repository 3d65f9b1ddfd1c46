// The hardware watchdog and the thread watches.
//
// monitor takes /dev/watchdog over from the boot-time watchdog daemon and
// feeds it from its main thread (toggle, every 25 to 30 s).  Each feed
// also checks the thread watches: named liveness counters that the long-
// running threads reset once per cycle of their loops.  A watch whose
// thread has ended, or that has missed more than three feeds in a row,
// restarts the unit through the reboot handler; should that return, the
// feeds stop and the hardware watchdog resets the unit.
#pragma once

#include <atomic>
#include <string>

#include "lum/os/thread.h"

// Thread watches are checked only while this is non-zero (nothing in the
// daemon changes it).
extern int enable_thread_watching;

namespace qv::zel::watchdog {

// Stops a running "watchdog" daemon, opens /dev/watchdog and feeds it once.
// Without the device the feeds write nothing; the watches still work.
void initialise();
// Watches are checked from here on, and the feeds are no longer blocked.
void start_thread_watch();
// One feed, then one check of every watch.
void toggle();

// True once a restart asked for by a dead watch returned: feeds stop.
bool feeds_blocked();
// The pause between the dead watch's message and the restart
// (microseconds; one second).
void set_reboot_wait(unsigned long microseconds);
// The time between two feeds, so between two checks of the watches
// (microseconds; 25 s): a watched thread that sleeps longer between its
// toggles sleeps in steps of it.
void set_check_interval(unsigned long microseconds);
unsigned long check_interval();

class thread_watch {
public:
    // Created disabled, with nothing missed; joins the list of watches.
    thread_watch(char const* name, lum::os::thread_os_iface& thread);
    // Leaves the list (the daemon's watches live as long as it does).
    ~thread_watch();
    thread_watch(thread_watch const&) = delete;
    thread_watch& operator=(thread_watch const&) = delete;

    // The owner calls it once its thread runs.
    void enable();
    // The watched thread calls it once per cycle of its loop.
    void toggle();
    // The next check reports the watch dead.
    void dead();
    // One feed's check: true when the watch is dead.
    bool check();

    std::string const& name() const { return name_; }

private:
    std::string name_;
    lum::os::thread_os_iface& thread_;
    std::atomic<bool> enabled_{false};
    // feeds since the thread last called toggle; the feeding and the
    // watched thread both write it
    std::atomic<int> missed_{0};
};

}  // namespace qv::zel::watchdog
