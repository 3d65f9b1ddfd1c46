// What the router's kernel tests share: the peers' addresses and links,
// the unit started on the test's thread, the kernel's routes as lines, and
// TCP clients and listeners in the namespaces.
//
// Peers: "lan" holds the LAN gateway 10.10.10.1 and the LAN host
// 10.10.10.20 (routed through the unit); "wan" the WAN gateway 192.0.2.2,
// the far host 203.0.113.5 and, over a third veth pair (low0 in the unit,
// low1 in "wan"), the second gateway 198.51.100.2.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "network/support.h"
#include "qv/zel/router/manager.h"

namespace lum::test::routes {

using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::eventually;
namespace ifc = qv::zel::interface;


constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=192.0.2.2;t=1500";
constexpr char const* far_host = "203.0.113.5";

inline std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> default_routes() { return lines(output("ip -4 route show default")); }

inline std::vector<std::string> routes_matching(std::string const& what) {
    std::vector<std::string> out;
    for (auto const& l : lines(output("ip -4 route show")))
        if (has(l, what))
            out.push_back(l);
    return out;
}

// Commands of the run since the last forget that start with the prefix.
inline std::vector<std::string> runs_of(spawner const& log, std::string const& prefix) {
    std::vector<std::string> out;
    for (auto const& c : log.commands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

inline bool up_with_address(ifc::manager& m, int id) {
    m.check();
    lum::os::mutex_guard g(m.mutex());
    ifc::data const* e = m.find_interface(id);
    return e && e->state == ifc::UP && e->live_address.is_valid_and_nonzero();
}

// The start the service makes, on this thread (the monitor stays idle):
// the firewall's chains and reload, the interfaces' settings, then the
// reload and the routes their events bring.
inline void start_unit(qv::zel::service& s) {
    auto& a = s.get_arena();
    a.firewall.start();
    a.interface_registry.set_configuration(true);
    ASSERT_TRUE(eventually(
        [&] {
            return up_with_address(a.interface_registry, ifc::LAN) &&
                   up_with_address(a.interface_registry, ifc::WAN_PORT);
        }));
    a.firewall.execute_firewall_rules();
    a.router.execute_routes();
}

// What a TCP client gets from host:port: the first line, or nothing.
inline std::string answer(std::string const& prefix, std::string const& to, std::string const& bind = "") {
    std::string text = output(prefix + "socat -T2 - TCP:" + to + ",connect-timeout=1" +
                              (bind.empty() ? "" : ",bind=" + bind) + " </dev/null 2>/dev/null");
    return text.substr(0, text.find('\n'));
}

inline std::vector<std::string> answering(int port, std::string const& tag) {
    return {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
            "SYSTEM:echo " + tag + " $SOCAT_PEERADDR"};
}

inline bool listening(char const* ns, int port) {
    return has(output(std::string("ip netns exec ") + ns + " ss -Hltn sport = :" + std::to_string(port)),
               "LISTEN");
}

// Entry fields under the registry's lock.
inline void with_entry(qv::zel::arena& a, int id, std::function<void(ifc::data&)> change) {
    lum::os::mutex_guard g(a.interface_registry.mutex());
    ifc::data* e = a.interface_registry.find_interface(id);
    ASSERT_NE(e, nullptr);
    change(*e);
}

template <typename List, typename Fill>
int add_entry(List& list, Fill fill) {
    lum::os::mutex_guard g(list.mutex());
    auto& e = *list[list.add()];
    fill(e);
    return e.validate();
}

// The ports as sim/device made them, the peers' addresses and the third
// veth pair; no policy rule or table of an earlier test.
inline void make_peers() {
    reset_ports();
    sh("ip link del low0 2>/dev/null;"
       " ip rule flush; ip rule add pref 32766 lookup main; ip rule add pref 32767 lookup default;"
       " for t in $(seq 201 210); do ip route flush table $t 2>/dev/null; done;"
       " ip -n lan addr flush dev lan0; ip -n wan addr flush dev wan0;"
       " ip -n lan addr del 203.0.113.5/32 dev lo 2>/dev/null; ip -n wan addr del 203.0.113.5/32 dev lo 2>/dev/null;"
       " ip -n lan link set lo up; ip -n wan link set lo up;"
       " ip -n lan addr add 10.10.10.1/24 dev lan0; ip -n lan addr add 10.10.10.20/24 dev lan0;"
       " ip -n lan route add default via 10.10.10.10;"
       " ip -n wan addr add 192.0.2.2/24 dev wan0; ip -n wan addr add 203.0.113.5/32 dev lo;"
       " ip link add low0 type veth peer name low1 && ip link set low1 netns wan &&"
       " ip addr add 198.51.100.1/24 dev low0 && ip link set low0 up &&"
       " ip -n wan addr add 198.51.100.2/24 dev low1 && ip -n wan link set low1 up;"
       " ip -n wan route add 10.10.10.0/24 via 198.51.100.1");
}

}  // namespace lum::test::routes
