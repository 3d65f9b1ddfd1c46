// Runs the VRRP daemon on the LAN interface, so that the router can share
// a virtual LAN address with a partner: only while the LAN is up, the
// watched interface (or, when none is named, the unit's self test) is
// healthy and, with polling configured, the remote target answers.
// Stored in "vrrpd" as "d=%d;e=%d;i=%d;p=%d;t=%d;a=%s;w=%d;m=%s;q=%d;
// r=%d;u=%d;s=%d"; the tester's target in "vrrp-poll-0".
//
// Lock order: the LAN services supervisor's, this one's, the tester's.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/ConnectionTester/connection_tester.h"
#include "qv/zel/services/daemon_control.h"

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::services {

class Vrrpd {
public:
    Vrrpd(arena& a, interface::data const* lan);
    // Tests: the tester's context of their own.
    Vrrpd(arena& a, interface::data const* lan, ConnectionTester::ConnectionTester::context c);
    Vrrpd(Vrrpd const&) = delete;
    Vrrpd& operator=(Vrrpd const&) = delete;

    void update();
    void finalise();
    bool Configure(bool enabled, int id, int priority, int interval,
                   lum::tcpip::address const& address, std::string const& watched,
                   ConnectionTester::Operation operation, unsigned int poll_period,
                   unsigned int retry_period, int failure_count);
    bool Equal(bool enabled, int id, int priority, int interval, lum::tcpip::address const& address,
               std::string const& watched) const;
    // 0 disabled, 1 not running, 2 backup, 3 master.
    int Status() const;
    int MonitoredInterfaceServiceStatus() const;
    std::string StatusFileName() const;
    void Check();
    void StartVrrpdProcess();
    // The command line StartVrrpdProcess runs.
    std::string command_line() const;

    void set_lan(interface::data const* lan) { lan_ = lan; }
    ConnectionTester::ConnectionTester& tester() { return tester_; }
    bool enabled() const { return enabled_; }
    int id() const { return id_; }
    int priority() const { return priority_; }
    int interval() const { return interval_; }
    lum::tcpip::address const& address() const { return address_; }
    std::string const& watched() const { return watched_; }
    bool run() const { return run_; }
    bool debug() const { return debug_; }
    void set_debug(bool on);

    // Tests: how the daemon is found, started and stopped.
    void use_control(std::unique_ptr<daemon_control> c) { control_ = std::move(c); }
    // Tests: what "/tmp" is for the status file.
    static constexpr char const* state_directory = "/tmp";
    static constexpr char const* program = "/bin/vrrpd";

private:
    void stop_daemon();

    arena& arena_;
    bool enabled_ = false;
    bool debug_ = false;
    int id_ = 1;
    int priority_ = 100;
    int interval_ = 1;
    lum::tcpip::address address_;
    std::string watched_;
    ConnectionTester::ConnectionTester tester_;
    std::atomic<bool> run_{false};   // Check's, read by the web pages' Status
    int last_status_ = 0;
    std::unique_ptr<daemon_control> control_;
    interface::data const* lan_;
    lum::configs::element record_;
    lum::os::mutex mutex_;
};

}  // namespace qv::zel::services
