/*
 * Keeps the VRRP daemon running exactly when Check finds its conditions met, and raises an event
 * when the router becomes master or stops being it. Settings go from the stored record through
 * update into Configure, which stops the daemon on a change and leaves the next Check to start it
 * with the new command line. The daemon is not asked for its role: the presence of its status file
 * means master, so stale files are removed before the file is looked at. Check, Configure and
 * finalise take mutex_ themselves; stop_daemon and StartVrrpdProcess do not.
 */
#include "qv/zel/services/vrrpd.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "lum/os/delay.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/events/event_hub.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/root_services.h"

namespace qv::zel::services {

namespace {

constexpr int decimal = 10;
constexpr int lowest_id = 1;
constexpr int highest_id = 255;
constexpr int watched_entry_id = 1;   // the dead "w" key's entry: never registered
constexpr unsigned long statistics_pause_us = 150000;

enum status_values : int { status_disabled = 0, not_running = 1, backup = 2, master = 3 };

int number(char const* value) { return static_cast<int>(std::strtol(value, nullptr, decimal)); }

// Answers an empty name when the entry does not exist, which reads the same as no watched
// interface.
std::string watched_entry_device(arena& a) {
    interface::data* e = a.interface_registry.find_interface(watched_entry_id);
    return e ? e->device_name : std::string();
}

}  // namespace

Vrrpd::Vrrpd(arena& a, interface::data const* lan)
    : Vrrpd(a, lan, ConnectionTester::ConnectionTester::arena_context(a)) {}

// debug_ is declared ahead of tester_ in the class, so it is already set when the tester is handed
// it.
Vrrpd::Vrrpd(arena& a, interface::data const* lan, ConnectionTester::ConnectionTester::context c)
    : arena_(a), tester_(std::move(c), debug_, "VRRP", "vrrp-poll", nullptr, 1),
      control_(std::make_unique<daemon_control>()), lan_(lan), record_(a.config, "vrrpd", "") {}

void Vrrpd::update() {
    bool enabled;
    int id, priority, interval, failures;
    lum::tcpip::address address;
    std::string watched;
    ConnectionTester::Operation operation;
    unsigned poll, retry;
    {
        // The present settings are the starting point, so a key missing from the record changes
        // nothing. The guard ends with this block because Configure takes the mutex itself.
        lum::os::mutex_guard g(mutex_);
        enabled = enabled_;
        id = id_;
        priority = priority_;
        interval = interval_;
        address = address_;
        watched = watched_;
        operation = tester_.operation();
        poll = tester_.poll_period();
        retry = tester_.retry_period();
        failures = static_cast<int>(tester_.failure_count());
    }
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(record_, ';', value, next)) {
        switch (k) {
        case 'a': firewall::read_address(value, address); break;
        case 'd': debug_ = number(value) != 0; break;
        case 'e': enabled = number(value) != 0; break;
        case 'i': id = number(value); break;
        case 'm': watched = value; break;
        case 'p': priority = number(value); break;
        case 't': interval = number(value); break;
        // A zero clears the name and anything else replaces it, so where both keys are present the
        // later one wins.
        case 'w': watched = number(value) != 0 ? watched_entry_device(arena_) : std::string(); break;
        case 'q': {
            int const q = number(value);
            if (!ConnectionTester::ConvertOperation(q, operation))
                std::cout << "VRRP: invalid polling operating mode specified " << q << std::endl;
            break;
        }
        case 'r': poll = static_cast<unsigned>(number(value)); break;
        case 'u': retry = static_cast<unsigned>(number(value)); break;
        case 's': failures = number(value); break;
        default: break;
        }
    }
    // The tester loads its own stored state first, since Configure may start it.
    tester_.Update();
    Configure(enabled, id, priority, interval, address, watched, operation, poll, retry, failures);
}

void Vrrpd::finalise() {
    lum::os::mutex_guard g(mutex_);
    interface::data* e = arena_.interface_registry.find_interface(watched_entry_id);
    bool const w = e && e->device_name == watched_;
    // "w" has to stay ahead of "m": read back in the other order, w=0 would wipe the name that "m"
    // had just given.
    record_.formatted_set("d=%d;e=%d;i=%d;p=%d;t=%d;a=%s;w=%d;m=%s;q=%d;r=%d;u=%d;s=%d",
                          debug_ ? 1 : 0, enabled_ ? 1 : 0, id_, priority_, interval_,
                          address_.get_address_str().c_str(), w ? 1 : 0, watched_.c_str(),
                          static_cast<int>(tester_.operation()), tester_.poll_period(),
                          tester_.retry_period(), tester_.failure_count());
    tester_.Finalise();
}

void Vrrpd::set_debug(bool on) {
    lum::os::mutex_guard g(mutex_);   // Check and the tester read it under this one
    debug_ = on;
}

// Compares what the daemon's command line is built from, the enable switch and the watched
// interface. The polling settings are left out, so a change to those alone reaches the tester
// without stopping the daemon.
bool Vrrpd::Equal(bool enabled, int id, int priority, int interval,
                  lum::tcpip::address const& address, std::string const& watched) const {
    return enabled == enabled_ && id == id_ && priority == priority_ && interval == interval_ &&
           address == address_ && watched == watched_;
}

bool Vrrpd::Configure(bool enabled, int id, int priority, int interval,
                      lum::tcpip::address const& address, std::string const& watched,
                      ConnectionTester::Operation operation, unsigned int poll_period,
                      unsigned int retry_period, int failure_count) {
    lum::os::mutex_guard g(mutex_);
    if (!Equal(enabled, id, priority, interval, address, watched)) {
        // An id outside 1 to 255 is reported and the old one stays, while the other settings are
        // still taken.
        if (id < lowest_id || id > highest_id)
            std::cout << "VRRP: invalid virtual id specified" << std::endl;
        else
            id_ = id;
        enabled_ = enabled;
        priority_ = priority;
        interval_ = interval;
        address_ = address;
        watched_ = watched;
        // The daemon holds its settings from its command line, so it must be stopped for new ones
        // to count; the next Check starts it again if the conditions allow.
        stop_daemon();
        run_ = false;
    }
    // The tester is stopped before it is given settings that switch it off, and started only after
    // it has the new ones.
    if (!enabled_ || operation == ConnectionTester::Disabled)
        tester_.Stop();
    unsigned const failures = static_cast<unsigned>(failure_count);
    tester_.Configure(operation, poll_period, retry_period, failures, retry_period, failures);
    if (enabled_ && operation != ConnectionTester::Disabled)
        tester_.Start();
    return true;
}

// Device br0 and id 1 give "/tmp/vrrpd_br0_1.status". The directory is the one command_line passes
// with -S; the two must agree or Status would miss the file.
std::string Vrrpd::StatusFileName() const {
    std::string const device = lan_ ? lan_->device_name : std::string();
    return std::string(state_directory) + "/vrrpd_" + device + "_" + std::to_string(id_) + ".status";
}

// run_ is Check's decision, not proof of a live process: backup is also the answer in the moment
// before the daemon is started.
int Vrrpd::Status() const {
    if (!enabled_)
        return status_disabled;
    if (!run_)
        return not_running;
    return ::access(StatusFileName().c_str(), F_OK) == 0 ? master : backup;
}

// With no interface named the answer is 1, the value Check takes as healthy; a name that cannot be
// found gives 2 and holds the daemon back.
int Vrrpd::MonitoredInterfaceServiceStatus() const {
    if (watched_.empty())
        return 1;
    interface::data* e = arena_.interface_registry.find_and_update_interface(watched_.c_str(), false);
    return e ? e->service_state() : 2;
}

std::string Vrrpd::command_line() const {
    std::string const device = lan_ ? lan_->device_name : std::string();
    return std::string(program) + " -i " + device + " -v " + std::to_string(id_) + " -p " +
           std::to_string(priority_) + " -d " + std::to_string(interval_) + " " +
           address_.get_address_str() + " -S " + state_directory + " &";
}

void Vrrpd::StartVrrpdProcess() {
    // A status file left by a daemon that was killed would read as master.
    std::remove(StatusFileName().c_str());
    control_->run(command_line());
}

// Called with mutex_ held, by Configure and Check, so the pause below also holds up others waiting
// for that mutex.
void Vrrpd::stop_daemon() {
    // Nothing to stop costs one process scan (this runs every monitor
    // cycle while VRRP is disabled or held back).
    if (!control_->running(program))
        return;
    control_->signal_statistics(program);
    // Leaves the daemon 0.15 s to act on the statistics signal before it is killed.
    lum::os::delay(statistics_pause_us);
    control_->kill(program, true, "VRRP", debug_);
}

// The conditions can only turn run off, so a single failed one is enough to hold the daemon back.
// A daemon that has died is found missing here and started again.
void Vrrpd::Check() {
    lum::os::mutex_guard g(mutex_);
    if (!enabled_) {
        run_ = false;
        stop_daemon();
        return;
    }
    bool run = true;
    if (!lan_ || lan_->state == interface::DOWN)
        run = false;
    if (!watched_.empty() && MonitoredInterfaceServiceStatus() != 1)
        run = false;
    // The self-test result counts only when no interface is watched; 0 holds the daemon back.
    if (watched_.empty() && arena_.root.get_datastore().post_result == 0)
        run = false;
    if (tester_.started() && !tester_.ConnectionUp())
        run = false;
    // Must be set before Status is called, which reads it.
    run_ = run;
    // A status file left by a daemon that was killed must not read as
    // master before the new daemon has said so.
    bool const daemon_running = run_ && control_->running(program);
    if (run_ && !daemon_running)
        std::remove(StatusFileName().c_str());
    int const status = Status();
    // Only steps into or out of master raise an event: backup to master raises the first, master
    // to not running the second, and not running to backup neither.
    if (status != last_status_) {
        if (status == master)
            arena_.events.EventTrigger(events::EventHub::vrrp_became_master, true);
        else if (last_status_ == master)
            arena_.events.EventTrigger(events::EventHub::vrrp_left_master, true);
        last_status_ = status;
    }
    if (!run_) {
        stop_daemon();
    } else if (!daemon_running) {
        if (debug_)
            std::cout << "VRRP: Starting daemon" << std::endl;
        StartVrrpdProcess();
    }
}

}  // namespace qv::zel::services
