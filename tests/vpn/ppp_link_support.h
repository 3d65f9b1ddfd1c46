// What the lane's PPTP and L2TP tests share: tunnel 0 as stored towards
// the server 192.0.2.2 in "wan" (the far end of eth1), a server's own
// /etc/ppp (its options and its CHAP secret, bound over the device's in
// the server's mount namespace only), and the link as the unit sees it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "support/lane.h"

namespace lum::test::ppp_link {

using namespace lum::test::network;
namespace ifc = qv::zel::interface;

constexpr char const* server = "192.0.2.2";
using lum::test::lane::patience_ms;

struct tunnel {
    char const* name;
    int type;             // 0 PPTP, 1 L2TP
    bool windows_server;  // MS-CHAP v2 with MPPE only
};

// Tunnel 0 (user bob, password pw) as a unit stores it.
inline configs_files::records stored(tunnel const& t) {
    std::string const other = std::string("v=1;e=1;l=") + t.name + ";t=" + std::to_string(t.type) +
                              ";m=1400;w=" + (t.windows_server ? "1" : "0");
    return {
        {"pptp-conf-common", "l=0"},
        {"pptp-conf-host-dom-0", std::string("h=") + server + ";d="},
        {"pptp-conf-user-pass-0", "u=bob;p=pw"},
        {"pptp-conf-other-0", other},
    };
}

// The server's address on wan0.
inline void address_server() {
    reset_ports();
    ASSERT_EQ(0, in_peer("wan", "ip addr flush dev wan0 && ip addr add 192.0.2.2/24 dev wan0"));
}

// A server's own pppd files in DIR/ppp: its options (a name of its own,
// the addresses' name servers) and bob's secret for that name.
inline std::string server_ppp(std::string const& dir, std::string const& name, std::string const& options) {
    std::filesystem::create_directories(dir + "/ppp");
    write_file(dir + "/ppp/options", "");
    write_file(dir + "/ppp/server-options", "name " + name + "\n" + options + "logfile " + dir + "/pppd.log\n");
    write_file(dir + "/ppp/chap-secrets", "bob " + name + " pw *\n");
    return dir + "/ppp";
}

// The command that runs `program` with the server's files at /etc/ppp.
inline std::vector<std::string> with_own_ppp(std::string const& ppp, std::string const& program) {
    return {"/bin/sh", "-c", "mount --bind " + ppp + " /etc/ppp && exec " + program};
}

// The unit started with the tunnel, and its PPTP/L2TP manager.
template <typename Scenario>
void with_tunnel(tunnel const& t, Scenario scenario) {
    lum::test::lane::with_unit(stored(t), [&](qv::zel::service& s) {
        ASSERT_NE(s.get_arena().pptp_l2tp.get(), nullptr);
        scenario(s);
    });
}

// Tunnel 0's entry (ppp20) as the registry holds it.
struct entry_view {
    bool up = false;
    std::string address, dns1, dns2;
};
inline entry_view tunnel_entry(qv::zel::arena& a) {
    lum::os::mutex_guard g(a.interface_registry.mutex());
    ifc::data const* e = a.interface_registry.find_interface(ifc::PPTP_L2TP_FIRST);
    entry_view v;
    if (!e)
        return v;
    v.up = e->state == ifc::UP;
    v.address = e->live_address.get_address_str();
    v.dns1 = e->dns_servers[0].get_address_str();
    v.dns2 = e->dns_servers[1].get_address_str();
    return v;
}

inline bool pings(char const* address) {
    return sh(std::string("ping -c1 -W2 ") + address + " >/dev/null 2>&1") == 0;
}

}  // namespace lum::test::ppp_link
