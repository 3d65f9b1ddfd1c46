// Supervises the daemons of the LAN side: the DNS relay dnsmasq, the DHCP
// server dhcpd with its static leases, the dynamic-DNS client inadyn and
// the routing suite zebra, ripd, bgpd and ospfd; owns the VRRP
// supervisor.  It never waits on a daemon to decide: command lines and pid
// files say what runs.  Interface events only set requests; the periodic
// check acts on them.
//
// Lock order: this mutex, then the VRRP supervisor's; the static lease
// list's only inside this one.
#pragma once

#include <memory>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/firewall/service_access.h"
#include "qv/zel/services/daemon_control.h"
#include "qv/zel/services/records.h"
#include "qv/zel/services/vrrpd.h"

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::services {

class manager {
public:
    explicit manager(arena& a);
    virtual ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    void update(bool second);
    void finalise();
    void import();
    // Whether the full routing suite is present; without it OSPF, BGP and
    // user-supplied files are cleared.
    int start();
    void check();
    void interface_event(interface::data& entry, unsigned long events);

    bool build_dhcpd_config();
    // Regenerates the routing daemon's file; true when the working copy
    // changed (or could not be compared).
    bool build_zebra_config(char const* file_name);
    void run_substitutions(char const* file_name);
    // Writes inadyn's options file and answers the command that starts it;
    // empty when the settings are refused or the file cannot be made.
    std::string build_inadyn_cmdline();

    dhcpd_data dhcpd;
    zebra_data zebra;
    dyndns_data dyndns;
    Vrrpd vrrpd;
    std::atomic<bool> dnsmasq_restart_request{false};

    lum::os::mutex& mutex() { return mutex_; }
    interface::data* lan() const { return lan_; }
    firewall::service_access& routing_access() { return routing_access_; }

    // Tests: how daemons are found, started and stopped.
    void use_control(std::unique_ptr<daemon_control> c) { control_ = std::move(c); }
    // Tests: where "/bin/ospfd" is looked for.
    void set_full_suite_program(std::string path) { full_suite_program_ = std::move(path); }

private:
    void check_dns_relay();
    void check_dhcp_server();
    void check_routing();
    void check_dynamic_dns();
    void restart_routing_daemon(char const* name);
    interface::data* find_lan();

    arena& arena_;
    std::unique_ptr<daemon_control> control_;
    interface::data* lan_;
    firewall::service_access routing_access_;
    std::string full_suite_program_ = "/bin/ospfd";
    std::string dyndns_refusal_;   // the last refusal of the stored account, logged
    lum::os::mutex mutex_;
};

// Helpers of the supervisor, kept apart for tests.
bool file_compare(char const* a, char const* b);
void log_errors(char const* name, char const* path);
void parse_dhcp_leases_file(std::string& out, char const* attributes);

}  // namespace qv::zel::services
