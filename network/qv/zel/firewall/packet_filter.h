// The remote-management settings of one local or WAN interface, or of one
// interface class (VPN, serial PPP, GRE): which of the unit's services may
// be reached from there, and the attack limits on that traffic.
//
// Stored in "pkt-filter-<id>" or "pkt-filter-cls-<class>" as
// "z=%d;b=%d;c=%d;d=%d;e=%d;f=%d;a=%d;w=%d;h=%d;g=%d;j=%d;m=%d;n=%d;i=%d;s=%d;k=%d".
#pragma once

#include <array>
#include <cstdint>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/firewall/record_text.h"

namespace qv::zel::firewall {

// The unit's services a packet filter opens, in the order the rules take.
enum remote_services : int { WEB = 0, SECURE_WEB, TELNET, SSH, SNMP, REMOTE_SERVICE_COUNT };

struct remote_service_kind {
    int protocol;
    int standard_port;
};
// By remote_services: web 80, secure web 443, telnet 23, SSH 22 over TCP;
// SNMP 161 over UDP.
extern std::array<remote_service_kind, REMOTE_SERVICE_COUNT> const remote_service_kinds;

struct remote_service {
    bool enabled = false;
    int port = 0;   // outside 1..65535: the standard port
};

// What a packet filter says, apart from whom it is for.
struct filter_settings {
    filter_settings();
    // 0: everything from here reaches the unit; otherwise only the enabled
    // services and, when enabled, ping.
    std::uint32_t default_policy = 1;
    bool syn_flood_limit = false;
    bool tcp_flag_check = true;
    bool echo_limit = false;
    bool icmp_type_check = true;
    std::array<remote_service, REMOTE_SERVICE_COUNT> services;
    bool ping = false;

    // Ports outside 1..65535 become the standard ports; true when one did.
    bool normalise_ports();
};

class packet_filter {
public:
    // For one interface (by_class false) or one class; the record is
    // registered with the defaults of its kind.
    packet_filter(lum::configs::agent& agent, bool by_class, int interface_id, int cls);
    ~packet_filter();
    packet_filter(packet_filter const&) = delete;
    packet_filter& operator=(packet_filter const&) = delete;

    void update();
    void finalise();

    bool const by_class;
    int const interface_id;
    int const cls;
    filter_settings settings;
    lum::configs::element record;
};

// The default policy of a class's filter: 0 (open) for VPN and serial PPP,
// 1 for GRE.
std::uint32_t class_default_policy(int cls);

// The settings of a record's text: what update() reads (for tests and the
// fuzz entry); keys not given keep the values of `settings`.
void read_filter_settings(std::vector<setting> const& settings, filter_settings& out);

}  // namespace qv::zel::firewall
