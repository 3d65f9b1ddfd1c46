/*
 * Keeps one OpenVPN process running and follows its connection state from a thread of its own.
 * manager_loop() repeats cycle(), which applies the settings, starts or kills the process, then
 * puts one question to the management port and hands the answer to management_reader, which moves
 * data_.state. Other threads change data_ or set restart_request under lock_, and the next cycle
 * acts on it; start() and stop() flip running_ for the loop to notice. The fields for the connect
 * limit and the query phase belong to the loop alone and need no lock.
 */
#include "qv/zel/vpn/manager.h"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/tcpip/error.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/loopback_check.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/root_services.h"
#include "qv/zel/vpn/config_file.h"

namespace qv::zel::vpn {

namespace {

constexpr int thread_priority = 105;
constexpr int thread_stack = 4096;
constexpr char const* openvpn_name = "/bin/openvpn";
constexpr char const* start_command = "/bin/openvpn /tmp/config/vpn-conf &";
constexpr char const* make_tap_command = "openvpn --mktun --dev tap0";
constexpr char const* tap_device = "tap0";
constexpr char const* tun_device = "tun0";
constexpr char const* bridge_alias = "br0:0";
constexpr int reads_per_cycle = 10;
constexpr int receive_area = 128;
constexpr bool wait_for_end = true;
constexpr int operation_stop = 0, operation_start = 1, operation_restart = 2;
constexpr int unused = 0, running_ok = 1, fault = 2;
constexpr int phase_state = 0, phase_status = 1;

}  // namespace

// The interface is registered before the thread is inserted, because the loop reads entry_ without
// checking whether construction is over. The thread idles until start() sets running_.
manager::manager(arena& a)
    : arena_(a), access_(a.config, "VPN Server"), watch_("OpenVPN", thread_), data_(a.config) {
    entry_ = a.interface_registry.register_interface(interface::SSL_VPN, "SSL VPN", tun_device,
                                                     interface::interface_class::vpn, false);
    thread_.insert("vpn ", *this, &manager::manager_loop, thread_priority, thread_stack, 0);
    watch_.enable();
}

// The thread goes first: its loop still uses entry_, which belongs to the registry entry deleted
// next.
manager::~manager() {
    thread_.erase();
    arena_.interface_registry.delete_interface(interface::SSL_VPN);
}

// Pauses and the connect limit are read afresh in each cycle, but the read timeout reaches a
// socket only when open_port() next opens one.
void manager::set_timing(timing t) {
    lum::os::mutex_guard g(lock_);
    timing_ = std::move(t);
}

unsigned long manager::now() {
    lum::os::mutex_guard g(lock_);
    return timing_.uptime ? timing_.uptime() : lum::os::uptime();
}

unsigned long manager::connected_seconds() {
    lum::os::mutex_guard g(lock_);
    if (data_.state != connected)
        return 0;
    // now() locks lock_ a second time here, so the mutex has to allow the same thread to take it
    // again.
    unsigned long const t = now();
    // read_answers() stores up_since_ a moment after the state turns connected, and the clock can
    // be replaced, so a start that is not in the past gives 0 instead of wrapping round.
    return t > up_since_ ? t - up_since_ : 0;
}

void manager::update() {
    lum::os::mutex_guard g(lock_);
    data_.update();
    access_.set_active(false);
}

void manager::finalise() {
    {
        lum::os::mutex_guard g(lock_);
        data_.finalise();
        access_.set_active(false);
    }
    make_tap();
}

void manager::start() {
    running_ = true;
    make_tap();
}

void manager::stop() { running_ = false; }

void manager::set_up_firewall() { access_.set_active(false); }

void manager::make_tap() {
    bool bridged, to_lan;
    {
        lum::os::mutex_guard g(lock_);
        bridged = data_.enabled && data_.layer == bridged_layer;
        to_lan = data_.bridge_to_lan;
    }
    if (bridged)
        commands_.start(make_tap_command);
    // Called for a routed VPN as well, with false, so that leaving bridged mode also withdraws
    // tap0 from the LAN bridge.
    arena_.root.bridge_to_lan(tap_device, bridged && to_lan);
}

// Only changes the settings; the loop does the starting and killing in its next cycle. A null or
// other name and an unknown operation change nothing.
void manager::control(int operation, char const* name) {
    if (!name || (std::strcmp(name, "SSL") != 0 && std::strcmp(name, "ALL") != 0))
        return;
    lum::os::mutex_guard g(lock_);
    if (operation == operation_start || operation == operation_restart)
        data_.enabled = true;
    else if (operation == operation_stop)
        data_.enabled = false;
    if (operation == operation_restart)
        data_.restart_request = true;
}

// Initialising, reconnecting and a configuration error all count as a fault, so a link that is
// still coming up reports 2 until it is connected.
int manager::errored() {
    lum::os::mutex_guard g(lock_);
    if (!running_ || data_.state == disabled)
        return unused;
    return data_.state == connected ? running_ok : fault;
}

// Uses the interface entry's own lock. Both status methods call it after releasing lock_, so the
// two locks are not held together. Without an entry the answer is a default-constructed address.
lum::tcpip::address manager::live_address() {
    lum::tcpip::address address;
    if (entry_) {
        lum::os::mutex_guard g(entry_->lock);
        address = entry_->live_address;
    }
    return address;
}

void manager::status_logging(std::ostream& out) {
    bool enabled, up;
    unsigned long since;
    {
        lum::os::mutex_guard g(lock_);
        enabled = data_.enabled;
        up = data_.state == connected;
        since = up_since_;
    }
    if (!enabled)
        return;
    out << "STATUS: SSL VPN: state ";
    if (up)
        out << "up, IP " << live_address().get_address_str() << ", uptime " << now() - since;
    else
        out << "down";
    out << std::endl;
}

void manager::status_as_string(std::string& out, bool multi_line) {
    bool enabled, up;
    {
        lum::os::mutex_guard g(lock_);
        enabled = data_.enabled;
        up = data_.state == connected;
    }
    if (!enabled)
        return;
    std::string const state =
        up ? "Up (" + live_address().get_address_str() + ")" : std::string("Down");
    // The two forms differ in spacing: a line of its own reads "SSL VPN: Down", while the list
    // form appends "SSL VPN:Down", after ", " when the text already holds something.
    if (multi_line) {
        out += "SSL VPN: " + state + "\n";
        return;
    }
    if (!out.empty())
        out += ", ";
    out += "SSL VPN:" + state;
}

void manager::pause(unsigned long microseconds) {
    // Alive all along: marked once between two checks of the watches,
    // however often they come, and otherwise asleep.
    for (;;) {
        watch_.toggle();
        // At least 1, since a step of 0 would never use up the time. With a check interval of
        // 3000000, a pause of 10000000 sleeps 3, 3, 3 and 1 seconds and marks the watch before
        // each.
        unsigned long const slice_us = std::max(1ul, watchdog::check_interval());
        unsigned long const step = microseconds < slice_us ? microseconds : slice_us;
        lum::os::delay(step);
        microseconds -= step;
        if (microseconds == 0)
            return;
    }
}

void manager::stop_openvpn() { kill_process(openvpn_name, wait_for_end, "SSL VPN", false); }

void manager::manager_loop() {
    try {
        for (;;) {
            if (!running_) {
                unsigned long idle;
                {
                    lum::os::mutex_guard g(lock_);
                    idle = timing_.idle_pause_us;
                }
                pause(idle);
                continue;
            }
            // Each run begins without an OpenVPN left from before, so the process that cycle()
            // finds later was started from the current settings.
            stop_openvpn();
            lum::tcpip::socket port("vpnm");
            // The reader keeps a reference to data_.state and writes through it, so its take()
            // must be called with lock_ held.
            management_reader reader(data_.state);
            local_.invalidate();
            unconnected_timing_ = false;
            query_phase_ = phase_state;
            while (running_) {
                if (cycle(port, reader)) {
                    unsigned long wait;
                    {
                        lum::os::mutex_guard g(lock_);
                        wait = timing_.cycle_pause_us;
                    }
                    pause(wait);
                }
            }
        }
    } catch (abi::__forced_unwind&) {
        // Thread cancellation in glibc unwinds with this exception and aborts the program if a
        // handler swallows it, so it must be passed on ahead of the catch-all.
        throw;
    } catch (...) {
        std::cout << "qv::brevo::vpn::manager: UHE" << std::endl;
    }
    std::cout << "qv::brevo::vpn::manager: finished" << std::endl;
}

bool manager::cycle(lum::tcpip::socket& port, management_reader& reader) {
    watch_.toggle();
    ++cycles_;
    bool restart, enabled, use_loopback;
    {
        lum::os::mutex_guard g(lock_);
        // Read and cleared under one lock, so a request that arrives later in this cycle stays set
        // for the next. While disabled, the request is used up without effect.
        restart = data_.restart_request;
        data_.restart_request = false;
        enabled = data_.enabled;
        use_loopback = data_.use_loopback;
    }
    auto const set_state = [this](int s) {
        lum::os::mutex_guard g(lock_);
        data_.state = s;
    };
    if (!enabled) {
        stop_openvpn();
        set_state(disabled);
        return true;
    }
    if (restart) {
        stop_openvpn();
        set_state(reconnecting);
    }
    bool const runs = check_process(openvpn_name) != 0;
    if (interface::LoopbackIpCheck(arena_, "SSL VPN: ", runs, use_loopback, local_)) {
        stop_openvpn();
        set_state(reconnecting);
    }

    // Asked again rather than taken from runs, because the steps above may have killed the
    // process; a restart then writes the new configuration and starts OpenVPN in the same cycle.
    if (check_process(openvpn_name) == 0) {
        bool built;
        char const* device;
        {
            lum::os::mutex_guard g(lock_);
            // Built under the lock so that the file cannot mix old and new settings. On failure
            // nothing is started, and the next cycle tries again after the pause.
            built = build_config_file(data_, arena_.certificates, local_);
            device = data_.layer == routed_layer ? tun_device : tap_device;
            if (!built)
                data_.state = config_error;
        }
        if (!built)
            return true;
        if (entry_) {
            lum::os::mutex_guard g(entry_->lock);
            entry_->device_name = device;
        }
        commands_.start(start_command);
        // The connect limit counts from the first later cycle that finds the process running but
        // not connected.
        unconnected_timing_ = false;
        set_state(initialising);
        return true;
    }

    int state;
    bool to_lan;
    unsigned long limit;
    {
        lum::os::mutex_guard g(lock_);
        state = data_.state;
        to_lan = data_.bridge_to_lan;
        limit = timing_.connect_limit_s;
    }
    if (state == connected) {
        std::string device;
        lum::tcpip::address address, mask;
        if (entry_) {
            lum::os::mutex_guard g(entry_->lock);
            device = entry_->device_name;
            address = entry_->live_address;
            mask = entry_->live_netmask;
        }
        // Only tap0 can join the bridge, and not before its address is known: the address moves
        // from the device to the bridge alias, and the device is left with 0.0.0.0.
        if (to_lan && device == tap_device && address.is_valid_and_nonzero()) {
            std::cout << "Adding the VPN address to the local bridge" << std::endl;
            commands_.start(("ifconfig " + device + " 0.0.0.0 promisc up").c_str());
            commands_.start((std::string("ifconfig ") + bridge_alias + " " +
                             address.get_address_str() + " netmask " + mask.get_address_str())
                                .c_str());
        }
        unconnected_timing_ = false;
    } else if (!unconnected_timing_) {
        // The first unconnected cycle only notes the time. With a limit of 900 and a start at
        // 1000, 1900 is still waited for and 1901 kills OpenVPN; a later cycle finds no process
        // and starts it anew.
        unconnected_timing_ = true;
        unconnected_since_ = now();
    } else if (now() - unconnected_since_ > limit) {
        std::cout << "SSL VPN: timeout waiting for VPN to connect, restarting." << std::endl;
        stop_openvpn();
        unconnected_timing_ = false;
    }

    // OpenVPN may not be listening yet just after its start, so a failed connection is simply
    // tried again after the pause.
    if (port.get_fd() < 0 && !open_port(port, reader))
        return true;
    int mode;
    {
        lum::os::mutex_guard g(lock_);
        mode = data_.mode;
    }
    query const q = query_phase_ == phase_state ? query::state : query::status;
    if (q == query::status)
        reader.client_list_phase = 0;
    if (port.write(q == query::state ? "state\n" : "status 2\n") < 0) {
        port.close();
        return true;
    }
    bool const with_pause = read_answers(port, reader, q);
    // A client asks for the state every time. Any other mode alternates between state and status,
    // so its client list is refreshed every second query.
    query_phase_ = mode == client_mode ? phase_state
                                       : (query_phase_ == phase_state ? phase_status : phase_state);
    return with_pause;
}

// Connects to the management port and resets what depended on the old connection: a half-received
// line would otherwise be joined to the first new one, and the first question is again for the
// state.
bool manager::open_port(lum::tcpip::socket& port, management_reader& reader) {
    unsigned long limit;
    {
        lum::os::mutex_guard g(lock_);
        limit = timing_.read_timeout_us;
    }
    try {
        port.open(lum::tcpip::ipv4, lum::tcpip::tcp);
        port.set_recv_timeout(limit);
        lum::tcpip::address to(management_host);
        to.set_port(management_port);
        port.connect(to);
    } catch (lum::tcpip::error const&) {
        // A descriptor left open would make the next cycle skip open_port() and write to a socket
        // that never connected.
        if (port.get_fd() >= 0)
            port.close();
        return false;
    }
    reader.clear();
    query_phase_ = phase_state;
    return true;
}

bool manager::read_answers(lum::tcpip::socket& port, management_reader& reader, query q) {
    // Takes at most 10 pieces of 128 bytes, 1280 bytes in all, so steady output from OpenVPN
    // cannot hold the loop here. Each read can block for the read timeout, hence the mark on the
    // watch before each.
    for (int n = 0; n < reads_per_cycle; ++n) {
        watch_.toggle();
        char piece[receive_area];
        int const got = port.read(piece, sizeof piece);
        if (got > 0) {
            bool became_connected;
            {
                lum::os::mutex_guard g(lock_);
                became_connected = reader.take(piece, static_cast<std::size_t>(got), q);
            }
            if (became_connected) {
                unsigned long const t = now();
                lum::os::mutex_guard g(lock_);
                up_since_ = t;
            }
            continue;
        }
        // The port stays open after an answer, so its end shows only as a read that times out.
        // That wait already spaces the queries, which is why no pause follows. A closed connection
        // or another error drops the socket and does pause.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;   // the answer is complete: the next cycle at once
        port.close();
        return true;
    }
    return true;
}

}  // namespace qv::zel::vpn
