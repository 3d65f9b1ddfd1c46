// The LAN services' stored settings: the DHCP server ("dhcp-server") with
// its static leases ("dhcp-server-lease-%d"), dynamic routing
// ("zebra-conf") and dynamic DNS ("dyndns-dom", "dyndns-conf").  The web
// pages change the settings under the supervisor's mutex (the static
// leases under their list's) and set the request flags; the supervisor
// reads the settings under the same mutex and acts on them.
#pragma once

#include <atomic>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/config_vector.h"

namespace qv::zel::branding {
class manager;
}

namespace qv::zel::services {

class dhcpd_static_lease {
public:
    enum validation : int { lease_valid = 0, bad_address = 1, bad_mac = 2 };

    dhcpd_static_lease(lum::configs::agent& agent, int index);
    void update();
    // Cuts the label so that the MAC and address always fit the record.
    void finalise();
    void rekey(int index);
    int validate();

    bool valid = false;
    bool enabled = false;
    std::string label;
    std::string mac;
    lum::tcpip::address address{0UL, 0};

private:
    lum::configs::element record_;
};

class dhcpd_data {
public:
    static constexpr int built_in_leases = 5;
    static constexpr int minutes_when_unset = 3600;
    static constexpr int default_minutes = 1440;

    dhcpd_data(lum::configs::agent& agent, branding::manager const& brand);
    void update(bool second);
    void finalise();
    void import() { leases.import(); }

    bool enabled = false;
    lum::tcpip::address range_start;
    lum::tcpip::address range_end;
    int default_lease = default_minutes;
    int max_lease = default_minutes;
    config_vector<dhcpd_static_lease> leases;

    std::atomic<bool> restart_request{false};   // the web pages, after a change
    // Kept by the supervisor's check, read by the web pages.
    std::atomic<bool> config_valid{false};
    std::atomic<bool> server_running{false};
    std::atomic<bool> lan_restart_request{false};

private:
    lum::configs::element record_;
};

class zebra_data {
public:
    explicit zebra_data(lum::configs::agent& agent);
    void update();
    void finalise();

    bool rip_enabled = false;
    bool user_files = false;
    int rip_version = 1;
    bool passive = false;
    int classes = 1;
    bool bgp_enabled = false;
    bool ospf_enabled = false;

    bool full_suite = false;
    std::atomic<bool> regenerate_request{false};

private:
    lum::configs::element record_;
};

class dyndns_data {
public:
    explicit dyndns_data(lum::configs::agent& agent);
    void update();
    void finalise();

    std::string host;
    bool enabled = false;
    int provider = 0;
    std::string user;
    std::string password;

    std::atomic<bool> restart_request{false};
    std::atomic<bool> running{false};   // kept by the supervisor's check

private:
    lum::configs::element domain_record_;
    lum::configs::element record_;
};

}  // namespace qv::zel::services
