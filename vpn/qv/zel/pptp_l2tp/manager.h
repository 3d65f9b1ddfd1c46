// The PPTP and L2TP client tunnels: up to three, tunnel n on the PPP
// interface 20 + n ("ppp20" to "ppp22"), each PPTP tunnel through its own
// /bin/pptp, the L2TP ones through one /bin/l2tpd.  Made by the service
// only where /bin/pptp exists.
//
// Supervision is by polling on the monitor thread: every fourth `check`
// (or the next after a change) is a full one that tears down restarted
// tunnels, starts what is missing and rewrites the files; the others only
// follow the links' states in the interface registry.  One lock guards
// the settings and state: the monitor's calls, `control` and the web
// page's readers take it (a call waits while a check stops processes).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/ppp/password_entry.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
namespace interface {
class data;
}
}  // namespace qv::zel

namespace qv::zel::pptp_l2tp {

class manager {
public:
    static constexpr int tunnels = 3;

    // Pauses, in microseconds, and the uptime clock (tests shorten and
    // move them).
    struct timing {
        unsigned long restart_pause_us = 3000000;   // between a pppd's stop and pptp's start
        std::function<unsigned long()> uptime;      // none: lum::os::uptime
    };

    explicit manager(arena& a);
    virtual ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    void update();
    void finalise();
    // Tunnels are started by check.
    void start() {}
    void check();
    // Operation 1 or 2 enables, 0 disables; either way the tunnels named
    // (every valid one for "ALL") restart at the next full check.
    void control(int operation, char const* name);
    // 0 no tunnel active, 1 all active ones connected, 2 one is not.
    int errored();
    void status_logging(std::ostream& out);
    void status_as_string(std::string& out, bool multi_line);

    tunnel_config& tunnel(int n) { return *tunnels_[static_cast<std::size_t>(n)]; }
    bool use_loopback() const { return use_loopback_; }
    void set_use_loopback(bool on) { use_loopback_ = on; }
    lum::os::mutex& mutex() { return lock_; }
    // Seconds since tunnel n came up; 0 while it is not connected.
    unsigned long connected_seconds(int n);
    void set_timing(timing t) { timing_ = std::move(t); }

private:
    struct link {
        interface::data* entry = nullptr;   // the registry's, ids 20 to 22
        ppp::password_entry credential;
        bool pptp_started = false;
        bool in_l2tpd_conf = false;
    };

    void full_check();
    void tear_down_restarted();
    void check_pptp();
    void check_l2tp();
    void withdraw_inactive_credentials();
    void follow_links();
    // The options file and the credential; false when the file could not
    // be written (nothing else is then touched).
    bool build(int n);
    void stop_pppd(int n);
    unsigned long now() const;
    void copy_to_entries();

    arena& arena_;
    std::array<link, tunnels> links_;   // the secrets handler holds their credentials
    process commands_;   // pptp and l2tpd
    bool change_request_ = false;
    int light_checks_ = 0;
    std::vector<std::unique_ptr<tunnel_config>> tunnels_;
    bool use_loopback_ = false;
    lum::tcpip::address listen_address_;
    lum::configs::element common_;   // "pptp-conf-common": "l=%d"
    timing timing_;
    lum::os::mutex lock_;
};

}  // namespace qv::zel::pptp_l2tp
