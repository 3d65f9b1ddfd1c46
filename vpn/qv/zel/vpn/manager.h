// The SSL VPN client: one connection through /bin/openvpn, followed from
// the thread "vpn " over OpenVPN's management port on 127.0.0.1.  Made by
// the service only where /bin/openvpn exists; bound to interface 3
// ("SSL VPN", tun0 routed, tap0 bridged).
//
// The loop owns OpenVPN's life: it writes the configuration and starts
// the program while it does not run, and stops it on a restart request,
// a change of the Loopback address, the connect limit or when disabled.
// The mutex guards the settings and state against the web pages,
// `control` and the profile import.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"
#include "qv/zel/firewall/service_access.h"
#include "qv/zel/process.h"
#include "qv/zel/vpn/data.h"
#include "qv/zel/vpn/management.h"
#include "qv/zel/watchdog.h"

namespace qv::zel {
class arena;
namespace interface {
class data;
}
}  // namespace qv::zel

namespace qv::zel::vpn {

class manager {
public:
    // The loop's pauses and limits (tests shorten them) and its uptime
    // clock (tests move it).
    struct timing {
        unsigned long idle_pause_us = 5000000;     // before start, between stray stops
        unsigned long cycle_pause_us = 10000000;   // after a cycle that pauses
        unsigned long read_timeout_us = 5000000;   // each read of the management port
        unsigned long connect_limit_s = 900;       // OpenVPN running but not connected
        std::function<unsigned long()> uptime;     // none: lum::os::uptime
    };

    explicit manager(arena& a);
    virtual ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    void update();
    void finalise();
    void start();
    void stop();
    // "SSL" or "ALL": 1 or 2 enables (2 also restarts), 0 disables.
    void control(int operation, char const* name);
    // 0 not running or disabled, 1 connected, 2 otherwise.
    int errored();
    void status_logging(std::ostream& out);
    void status_as_string(std::string& out, bool multi_line);
    int clients_in_error() { return 0; }
    void set_up_firewall();

    // Takes the profile import's configuration and credentials into the
    // settings, binds the VPN to the store and restarts it.
    void ImportAstaroConfig(std::string const& store_name);

    // The settings and state; hold mutex() while reading or changing them.
    data& settings() { return data_; }
    lum::os::mutex& mutex() { return lock_; }
    // Seconds since the connection came up; 0 while it is not connected.
    unsigned long connected_seconds();
    void set_timing(timing t);
    // Cycles the loop has begun since construction (tests wait on it).
    unsigned long cycles() const { return cycles_.load(); }

private:
    void manager_loop();
    // One cycle; true when it ends with the pause.
    bool cycle(lum::tcpip::socket& port, management_reader& reader);
    bool read_answers(lum::tcpip::socket& port, management_reader& reader, query q);
    bool open_port(lum::tcpip::socket& port, management_reader& reader);
    void stop_openvpn();
    void make_tap();
    unsigned long now();
    void pause(unsigned long microseconds);
    lum::tcpip::address live_address();

    arena& arena_;
    firewall::service_access access_;   // "VPN Server", never registered
    lum::os::thread<manager> thread_;
    watchdog::thread_watch watch_;
    process commands_;
    std::atomic<bool> running_{false};
    data data_;
    lum::os::mutex lock_;
    interface::data* entry_ = nullptr;   // the registry's, id 3
    unsigned long up_since_ = 0;          // uptime when the state last became connected
    timing timing_;
    std::atomic<unsigned long> cycles_{0};

    // The loop's own, between cycles.
    lum::tcpip::address local_;
    unsigned long unconnected_since_ = 0;
    bool unconnected_timing_ = false;
    int query_phase_ = 0;
};

}  // namespace qv::zel::vpn
