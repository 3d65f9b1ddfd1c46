// The manager's line: the statistics and version replies, the line's up
// and down, the one-second timer (module supervision and the signal LED),
// the module's syslog relay, the events and the state answers.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <vector>

#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/dsl/line_status.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/root_services.h"

namespace qv::zel::dsl {

namespace {

// The signal LED's modes.
constexpr unsigned char led_off = 0;
// In timeout() and blink(), led_first marks trouble: flashing while the module does not answer,
// steady while the line is down, and lit in the pause when a connection is down. led_second shows
// only the rate blinks.
constexpr unsigned char led_first = 2;
constexpr unsigned char led_second = 3;

// Seconds without the module before its line counts as down, by its state.
constexpr int down_after_s = 10;
// These two longer limits apply while module_state says the module is busy with a new
// configuration or image, when silence is expected.
constexpr int down_after_applying_s = 45;
constexpr int down_after_upgrading_s = 120;

// The sync-down rate as blinks: one more per 5000, from 2 up to 6.
constexpr int rate_per_blink = 5000;
constexpr int fewest_blinks = 2;
constexpr int most_blinks = 6;

char const* event_text(events which, bool state) {
    if (which == line_event)
        return state ? "ADSL line - Up" : "ADSL line - Down";
    return state ? "ADSL connection - Up" : "ADSL connection - Down";
}

// Turns an output's enumerator into its bit in the mask that a generator's set_state() returns.
unsigned long output_bit(qv::zel::events::outputs o) { return 1ul << o; }

}  // namespace

// ---------------------------------------------------------------- replies

void manager::process_version_line(std::string& payload) {
    lum::os::mutex_guard g(lock_);
    line_.firmware_version = version_text(payload);
}

// line_count_ tells parse_stats_line() which line of the reply this is, so it advances once per
// call, whatever the line held. The rates are copied under the data lock and printed after it is
// released.
void manager::process_adsl_stats_line(std::string& text) {
    stats_change change;
    int down = 0, up = 0;
    {
        lum::os::mutex_guard g(lock_);
        change = parse_stats_line(line_, line_count_, text);
        down = line_.sync_down;
        up = line_.sync_up;
    }
    ++line_count_;
    // This must come before the rate check below: dsl_up() sets print_sync_rates_, so the first
    // rates parsed from here on are printed once, even when they stand on this same line.
    if (change.line == stats_change::came_up)
        dsl_up();
    else if (change.line == stats_change::went_down)
        dsl_down();
    if (change.sync_rates && print_sync_rates_) {
        std::cout << "DSL: sync down: " << down << ", sync up: " << up << std::endl;
        print_sync_rates_ = false;
    }
}

void manager::dsl_up() {
    std::cout << "DSL: link up" << std::endl;
    print_sync_rates_ = true;
    event_pending_ = true;
    lum::os::mutex_guard g(lock_);
    line_.line_up = true;
    for (auto& c : connections_)
        c->dsl_up();
}

void manager::dsl_down() {
    {
        lum::os::mutex_guard g(lock_);
        // timeout() calls this at every tick while the module is unpowered or silent past its
        // limit; with the line not up, nothing is logged, reset or raised again.
        if (!line_.line_up)
            return;
        std::cout << "DSL: link down" << std::endl;
        line_.reset_stats();
        for (auto& c : connections_)
            c->dsl_down();
    }
    event_pending_ = true;
}

// ---------------------------------------------------------------- the timer

void manager::set_led(unsigned char mode) {
    if (qvhw::Leds::LEDInterface* led = arena_.unit->SignalLED())
        led->Mode(mode);
}

void manager::timeout() {
    if (!powered_) {
        set_led(led_off);
        dsl_down();
        blink_step_ = 0;
        set_timeout(timer_ms);
        return;
    }
    if (parser_.error_state()) {
        set_timeout(timer_ms);
        // Ticks in this branch are timer_ms apart, so the count is in seconds; one tick with the
        // module answering sets it back to 0.
        int const seconds = ++unreachable_seconds_;
        bool down = false;
        {
            lum::os::mutex_guard g(lock_);
            // The limit follows the state: a silent module normally loses its line at second 10,
            // one being upgraded at second 120. Reaching the limit sets the state to
            // module_unknown, so later ticks use the limit of 10 and keep the line down.
            int const limit = line_.module_state == upgrading         ? down_after_upgrading_s
                              : line_.module_state == applying_config ? down_after_applying_s
                                                                      : down_after_s;
            if (seconds >= limit) {
                line_.module_state = module_unknown;
                down = true;
            }
            // Equality rather than >= makes the request once per unbroken outage; the flag is
            // atomic because another thread acts on it.
            if (seconds == restart_after_s)
                restart_wanted_ = true;
        }
        if (down)
            dsl_down();
        // Toggled once per tick, so the LED is lit for one second and dark for the next.
        blink_toggle_ = !blink_toggle_;
        set_led(blink_toggle_ ? led_first : led_off);
        blink_step_ = 0;
        return;
    }
    unreachable_seconds_ = 0;
    bool up, all_up;
    int sync_down;
    {
        lum::os::mutex_guard g(lock_);
        up = line_.line_up;
        all_up = line_.all_connections_up;
        sync_down = line_.sync_down;
    }
    if (!up) {
        set_led(led_first);
        blink_step_ = 0;
        set_timeout(timer_ms);
        return;
    }
    blink(sync_down, all_up);
}

// N blinks of 200 ms on and 200 ms off, then a pause of 1400 ms, whose
// first second shows whether a connection is down.
void manager::blink(int sync_down, bool all_up) {
    // The rate is raised to at least 0 before the division: 0 gives 2 blinks, 12000 gives 2 + 2 =
    // 4, and 20000 or more gives 6.
    int const blinks =
        std::min(std::max(sync_down, 0) / rate_per_blink + fewest_blinks, most_blinks);
    int const s = blink_step_;
    // With 3 blinks, steps 0 to 5 alternate on and off, step 6 sets the pause's LED for 1000 ms,
    // and steps 7 and 8 leave it alone for 200 ms each.
    if (s < 2 * blinks) {
        set_led(s % 2 == 0 ? led_second : led_off);
        set_timeout(blink_ms);
    } else if (s == 2 * blinks) {
        set_led(all_up ? led_off : led_first);
        set_timeout(timer_ms);
    } else {
        set_timeout(blink_ms);
    }
    // Comparing with > rather than equality also ends the cycle when a lower rate leaves the step
    // beyond the new, shorter cycle.
    blink_step_ = s + 1 > 2 * blinks + 2 ? 0 : s + 1;
}

// ---------------------------------------------------------------- the relay

bool manager::get_event_set(int& fd, int& events) {
    fd = syslog_socket_.get_fd();
    if (fd < 0)
        return false;
    events = read_event;
    return true;
}

bool manager::writable() { return true; }

bool manager::errored() {
    syslog_socket_.close();
    return true;
}

bool manager::readable() {
    // Only the module's own lines count: anyone else could forge the
    // router's syslog and its polls.
    static lum::tcpip::address const module(binary_parser::module_address);
    char buffer[longest_datagram];
    // Drains the socket until a read would block, checking the descriptor again on each pass.
    for (;;) {
        if (syslog_socket_.get_fd() < 0)
            return true;
        lum::tcpip::address from;
        int got;
        try {
            got = syslog_socket_.read(buffer, sizeof buffer, from);
        } catch (lum::tcpip::error const&) {
            errored();
            return true;
        }
        if (got < 0) {
            // EAGAIN and EWOULDBLOCK only mean that the queue is empty; other errors close the
            // socket.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                errored();
            return true;
        }
        if (got == 0 || from.get_host_address() != module.get_host_address())
            continue;   // an empty datagram, or not the module's
        relay(std::string(buffer, static_cast<std::size_t>(got)));
    }
}

void manager::relay(std::string const& datagram) {
    bool debug;
    {
        // Held just for this copy: wake_up() and fast_poll() below must not run under the data
        // lock.
        lum::os::mutex_guard g(lock_);
        debug = line_.ppp_debug;
    }
    relayed_text const r = relay_text(datagram, debug, syslog_time_now());
    if (r.wake)
        parser_.wake_up();
    if (r.log && local_log_.get_fd() >= 0)
        local_log_.write(r.text.data(), static_cast<int>(r.text.size()));
    if (r.fast_poll)
        parser_.fast_poll();
}

// ---------------------------------------------------------------- events

void manager::handle_events() {
    struct output {
        events which;
        bool state;
        unsigned long mask;
    };
    std::vector<output> fired;
    bool line_up, all_up;
    long sync_down, sync_up;
    {
        lum::os::mutex_guard g(lock_);
        line_up = line_.line_up;
        all_up = line_.all_connections_up;
        sync_down = line_.sync_down;
        sync_up = line_.sync_up;
        for (events which : {line_event, connection_event}) {
            bool const state = which == line_event ? line_up : all_up;
            // Both generators are given the current state under the lock; the masks are kept so
            // that the notifier is called after its release.
            fired.push_back({which, state, line_.generators[which]->set_state(state)});
        }
    }
    bool trap = false;
    for (auto const& f : fired) {
        if (f.mask & output_bit(qv::zel::events::dnp3_event))
            notifier_->dsl_event(f.which);
        if (f.mask & output_bit(qv::zel::events::email)) {
            std::string text = event_text(f.which, f.state);
            notifier_->system_event(text);
        }
        trap |= (f.mask & output_bit(qv::zel::events::snmp_trap)) != 0;
    }
    // One trap carries both states, even when both events ask for it. The limiter is consulted
    // only when a trap is wanted.
    if (trap && arena_.root.get_datastore().trap_limiter.can_event())
        notifier_->dsl_trap(line_up, sync_down, sync_up, all_up);
}

// ---------------------------------------------------------------- state answers

void manager::status_logging(std::ostream& out) {
    lum::os::mutex_guard g(lock_);
    out << "STATUS: DSL: ";
    if (!line_.enabled) {
        out << "disabled" << std::endl;
        return;
    }
    out << "status " << line_.status;
    if (line_.line_up)
        out << ", mode " << line_.mode << ", dl " << line_.sync_down << ", ul " << line_.sync_up;
    out << std::endl;
    for (auto& c : connections_)
        c->status_logging(out);
}

int manager::error_state() {
    if (!powered_)
        return 0;
    // Asked before line_up, which can stay true for the seconds of grace timeout() allows a silent
    // module.
    if (parser_.error_state())
        return 2;
    lum::os::mutex_guard g(lock_);
    return line_.line_up ? 1 : 2;
}

// Besides answering, this stores all_connections_up, which the LED and handle_events() read.
// Disabled connections are skipped, so a list with none enabled counts as all up.
int manager::connection_error_state() {
    if (!powered_)
        return 0;
    lum::os::mutex_guard g(lock_);
    bool all = true;
    for (auto& c : connections_)
        if (c->enabled() && !c->connected())
            all = false;
    line_.all_connections_up = all;
    return all ? 1 : 2;
}

void manager::connection_state_change() {
    // Called for its side effect: the stored state must be fresh before the flag lets the events
    // run.
    connection_error_state();
    event_pending_ = true;
}

}  // namespace qv::zel::dsl
