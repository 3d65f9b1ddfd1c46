// GRE on a kernel that has it: a tunnel stored in the flash comes up as a
// real gre device when the service starts; the peer in "wan" has a GRE
// device of its own, whose kernel sends the unit's keepalives back (that
// brings the link up), carries pings both ways and the traffic of a
// static route the router puts on the tunnel; once the peer's device is
// gone, the keepalives go unanswered and the link goes down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "network/support.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/arena.h"
#include "support/lane.h"

namespace {

using namespace lum::test::network;
using lum::test::within;
namespace ifc = qv::zel::interface;

using lum::test::lane::patience_ms;

// Tunnel 0 "hq" from the WAN port to the peer 192.0.2.2, addressed 10.200.0.1/30, keepalives every 2 s, one silent
// interval tolerated; a static route to the peer's 10.201.0.0/24 through
// the tunnel's entry (id 15); ping to the unit from GRE tunnels allowed
// (the class's remote access denies everything else).
configs_files::records const store = {
    {"gre-tunn-0", "d=1;e=1;l=hq;i=0;r=192.0.2.2;a=192.0.2.1;t=10.200.0.1;n=30;p=0.0.0.0;x=64;k=2;m=1"},
    {"gre-count", "1"},
    {"static-route-0", "v=1;e=1;t=10.201.0.0;n=255.255.255.0;m=0;i=15;g=0.0.0.0"},
    {"static-route-entries", "1"},
    {"pkt-filter-cls-4", "z=1;i=1"},
};

// The peer's side: its own GRE device towards the unit, the far network
// on a dummy device, and what a Linux router needs to send keepalives
// back (their inner packet, from its own address, leaves again).
void make_peer() {
    reset_ports();
    ASSERT_EQ(0, in_peer("wan",
                         "ip link del gre1 2>/dev/null; ip link del far0 2>/dev/null;"
                         " ip addr flush dev wan0 && ip addr add 192.0.2.2/24 dev wan0 &&"
                         " ip tunnel add gre1 mode gre local 192.0.2.2 remote 192.0.2.1 ttl 64 &&"
                         " ip addr add 10.200.0.2/30 dev gre1 && ip link set gre1 up &&"
                         " ip link add far0 type dummy && ip addr add 10.201.0.1/24 dev far0 &&"
                         " ip link set far0 up &&"
                         " sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0"
                         " net.ipv4.conf.gre1.rp_filter=0 net.ipv4.conf.gre1.accept_local=1"));
}

bool pings(std::string const& prefix, char const* address) {
    return sh(prefix + "ping -c1 -W2 " + address + " >/dev/null 2>&1") == 0;
}

// Packets the peer's gre1 has received.
long peer_received() {
    std::string const n = output("ip netns exec wan cat /sys/class/net/gre1/statistics/rx_packets 2>/dev/null");
    return n.empty() ? -1 : std::stol(n);
}

ifc::states entry_state(qv::zel::arena& a) {
    lum::os::mutex_guard g(a.interface_registry.mutex());
    ifc::data const* e = a.interface_registry.find_interface(ifc::GRE_FIRST);
    return e ? static_cast<ifc::states>(e->state) : ifc::DOWN;
}

TEST(GreLink, AStoredTunnelCarriesTrafficWhileItsKeepalivesAreAnswered) {
    make_peer();
    lum::test::lane::with_unit(store, [](qv::zel::service& s) {
        auto& a = s.get_arena();

        // A real GRE device with the stored endpoints.
        EXPECT_TRUE(within(patience_ms, [] {
            return has(output("ip -d link show gre1 2>/dev/null"), "gre remote 192.0.2.2 local 192.0.2.1 ttl 64");
        })) << output("ip -d link show");

        // Its keepalives come back through the peer's kernel: the link is up.
        ASSERT_TRUE(within(patience_ms, [&] { return entry_state(a) == ifc::UP; }))
            << lum::test::service_output().text();
        EXPECT_TRUE(has(output("ip addr show dev gre1"), "inet 10.200.0.1/32"))
            << output("ip addr show dev gre1");
        {
            lum::os::mutex_guard g(a.gre.mutex());
            auto const& counts = a.gre.Tunnel(0)->keepalive().statistics;
            EXPECT_GT(counts.sent.Count(), 0u);
            EXPECT_GT(counts.replies.Count(), 0u);
        }

        // Pings both ways through the tunnel.
        EXPECT_TRUE(within(patience_ms, [] { return pings("", "10.200.0.2"); }));
        EXPECT_TRUE(within(patience_ms, [] { return pings("ip netns exec wan ", "10.200.0.1"); }))
            << output("iptables-save");

        // The router's static route puts the far network on the tunnel,
        // and its traffic arrives on the peer's GRE device.
        EXPECT_TRUE(within(patience_ms, [] { return has(output("ip route show 10.201.0.0/24"), "dev gre1"); }))
            << output("ip route show");
        long const before = peer_received();
        EXPECT_TRUE(within(patience_ms, [] { return pings("", "10.201.0.1"); }));
        EXPECT_GT(peer_received(), before);

        // The peer's device goes: nothing answers the keepalives any more.
        ASSERT_EQ(0, in_peer("wan", "ip link del gre1"));
        EXPECT_TRUE(lum::test::service_output().wait_for("GRE hq: link is down",
                                                         std::chrono::milliseconds(patience_ms)));
        EXPECT_TRUE(within(patience_ms, [&] { return entry_state(a) == ifc::DOWN; }));
        EXPECT_TRUE(within(patience_ms, [] { return !has(output("ip link show gre1"), ",UP"); }))
            << output("ip link show gre1");
    });
}

}  // namespace
