// Firewall settings the tests and the benchmark share: entries added to a
// list, and the fixture with every kind of setting (on a unit with the
// LAN, the loopback and the WAN port).
#pragma once

#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"

namespace lum::test::firewall {

using namespace qv::zel::firewall;
namespace ifc = qv::zel::interface;
using lum::tcpip::address;

// An entry filled by `fill` and validated: its code (0: it makes rules).
template <typename List, typename Fill>
int add_entry(List& list, Fill fill) {
    lum::os::mutex_guard g(list.mutex());
    int const at = list.add();
    if (at < 0)
        return -1;
    auto& entry = *list[at];
    fill(entry);
    return entry.validate();
}

// The match bits each chain takes (iptables refuses an output interface
// in INPUT and PREROUTING, an input interface and a source MAC in
// POSTROUTING).
constexpr int every_bit = 0xff;
constexpr int no_output = every_bit & ~MATCH_OUTPUT_INTERFACE;
constexpr int for_postrouting = every_bit & ~(MATCH_INPUT_INTERFACE | MATCH_SOURCE_MAC);

inline void full_match(packet_match& m, int present) {
    m.present = present;
    m.input_interface = ifc::WAN_PORT;
    m.output_interface = ifc::LAN;
    m.protocol = PROTOCOL_TCP;
    m.source_mac = "02:AA:BB:CC:DD:01";
    m.source = address("198.51.100.0");
    m.source_prefix = 24;
    m.source_port = 1024;
    m.source_port_end = 65535;
    m.destination = address("10.10.10.20");
    m.destination_prefix = 32;
    m.destination_port = 8000;
    m.destination_port_end = 8010;
}

// A daemon's service access with two rules, registered before the
// configuration is read.
inline void register_test_daemon(manager& fw, service_access& daemon) {
    fw.register_service_access(&daemon);
    daemon.add_rule(PROTOCOL_TCP, 5000);
    daemon.add_rule(47, 0);
    daemon.set_active(true);
}

// Every list kind with every match bit its chain takes, the web server on
// 8080 with access on (WAN and LAN), class 2 open with SSH on 2222, the
// daemon's access on the WAN and class 2; the number of entries refused.
inline int every_kind_of_setting(manager& fw, service_access& daemon) {
    auto& d = fw.get_data();
    daemon.set_wan_flag(0, true);
    daemon.set_class_flag(2, true);
    d.set_pair(0, true, false);
    d.set_conntrack_flags({true, false, false, false, false});
    filter_settings lan;
    lan.services[WEB] = {true, 8080};
    d.set_filter(0, lan);
    filter_settings wan;
    wan.syn_flood_limit = true;
    wan.echo_limit = true;
    wan.services[WEB] = {true, 8080};
    wan.services[TELNET] = {true, 2323};
    wan.services[SNMP] = {true, 161};
    wan.ping = true;
    d.set_filter(2, wan);
    filter_settings vpn = d.filter(3).settings;   // class 2: open by default
    vpn.services[SSH] = {false, 2222};
    d.set_filter(3, vpn);

    int refused = 0;
    auto count = [&refused](int code) { refused += code != 0; };
    count(add_entry(d.port_forwards, [](port_forward& f) {
        full_match(f.match, no_output);
        f.target = address("10.10.10.20");
        f.target_port = 80;
        f.target_port_end = 90;   // not used by the rule
    }));
    count(add_entry(d.port_forwards, [](port_forward& f) {
        f.match.present = MATCH_INPUT_INTERFACE | MATCH_PROTOCOL;
        f.match.input_interface = ifc::WAN_PORT;
        f.match.protocol = 47;
        f.target = address("10.10.10.21");
    }));
    count(add_entry(d.custom_filters, [](custom_filter& f) {
        full_match(f.match, every_bit);
        f.action = 1;
    }));
    count(add_entry(d.custom_filters, [](custom_filter& f) {
        f.chain = custom_filter::TO_UNIT;
        full_match(f.match, every_bit);   // the output bit goes
        f.match.protocol = PROTOCOL_UDP;
    }));
    count(add_entry(d.custom_filters, [](custom_filter& f) {
        f.chain = custom_filter::FROM_UNIT;
        f.match.present = MATCH_PROTOCOL | MATCH_DESTINATION_ADDRESS;
        f.match.protocol = PROTOCOL_ICMP;
        f.match.destination = address("192.0.2.99");
        f.action = 1;
    }));
    count(add_entry(d.mac_filters, [](mac_filter& f) {
        full_match(f.match, no_output);
        f.match.input_interface = ifc::LAN;
        f.match.source = address("10.10.10.0");
        f.match.destination = address("10.10.10.10");
        f.to_unit = mac_filter::drop;
    }));
    count(add_entry(d.mac_filters, [](mac_filter& f) {
        f.match.present |= MATCH_SOURCE_MAC;
        f.match.source_mac = "02:aa:bb:cc:dd:02";
        f.forwarded = mac_filter::drop;
    }));
    count(add_entry(d.custom_nats, [](custom_nat& n) {
        full_match(n.match, for_postrouting);
        n.match.output_interface = ifc::WAN_PORT;
        n.target = address("192.0.2.10");
        n.target_end = address("192.0.2.12");
        n.target_port = 2000;
        n.target_port_end = 3000;
    }));
    count(add_entry(d.custom_nats, [](custom_nat& n) {
        n.action = custom_nat::DESTINATION_NAT;
        full_match(n.match, no_output);
        n.match.destination = address("192.0.2.1");
        n.target = address("10.10.10.30");
        n.target_port = 8080;
        n.drop_direct = true;
    }));
    count(add_entry(d.custom_nats, [](custom_nat& n) {
        n.action = custom_nat::DESTINATION_NAT;
        n.chain = custom_nat::LOCAL;
        n.match.present = MATCH_PROTOCOL | MATCH_DESTINATION_ADDRESS | MATCH_DESTINATION_PORT;
        n.match.protocol = PROTOCOL_UDP;
        n.match.destination = address("198.51.100.53");
        n.match.destination_port = 53;
        n.target_interface = ifc::LAN;
        n.target_port_end = 99;   // without a target port: no port at all
        n.drop_direct = true;
    }));
    count(add_entry(d.custom_nats, [](custom_nat& n) {
        n.action = custom_nat::ONE_TO_ONE;
        n.match.present = MATCH_INPUT_INTERFACE | MATCH_DESTINATION_ADDRESS;
        n.match.input_interface = ifc::WAN_PORT;
        n.match.destination = address("192.0.2.50");
        n.target = address("10.10.10.50");
    }));
    return refused;
}

}  // namespace lum::test::firewall
