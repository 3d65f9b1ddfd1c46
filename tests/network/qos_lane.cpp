// The WAN shaping on a kernel that has SFQ: shaping stored for the WAN
// port builds the HTB tree with its three SFQ leaves on eth1, and a TCP
// flow from the unit to the peer in "wan" arrives at about the stored
// rate; with the shaping switched off the same flow runs far faster.
// Rates are bytes counted at the peer over a window of many seconds,
// judged with a wide margin.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/router/manager.h"
#include "support/lane.h"

namespace {

using namespace lum::test::network;
using lum::test::within;
namespace ifc = qv::zel::interface;

using lum::test::lane::patience_ms;
constexpr int rate_kbit = 1000;
constexpr auto window = std::chrono::seconds(10);

// The WAN port (the only WAN link: position a of the shaping records)
// shaped to 1000 kbit/s.
configs_files::records const store = {
    {"qos-state", "a=1;"},
    {"qos-rate", "a=1000;"},
};

long long peer_bytes() {
    std::string const n = output("ip netns exec wan cat /sys/class/net/wan0/statistics/rx_bytes");
    return n.empty() ? -1 : std::stoll(n);
}

// The rate of a flow from the unit to the peer's sink, in kbit/s, over
// the window, once the flow runs.
double flow_kbit() {
    program flow({"/usr/bin/socat", "-u", "/dev/zero", "TCP:192.0.2.2:5001"});
    long long const start = peer_bytes();
    EXPECT_TRUE(within(patience_ms, [&] { return peer_bytes() > start + 20000; }));
    auto const t0 = std::chrono::steady_clock::now();
    long long const b0 = peer_bytes();
    std::this_thread::sleep_for(window);   // the window counted over
    long long const b1 = peer_bytes();
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(b1 - b0) * 8 / 1000 / seconds;
}

TEST(QosLink, TheWanPortIsShapedToItsRateThroughSfqLeaves) {
    reset_ports();
    ASSERT_EQ(0, in_peer("wan", "ip addr flush dev wan0 && ip addr add 192.0.2.2/24 dev wan0"));
    peer sink("qos-sink", "wan",
              {"/usr/bin/socat", "-u", "TCP-LISTEN:5001,reuseaddr,fork", "OPEN:/dev/null"});
    lum::test::lane::with_unit(store, [](qv::zel::service& s) {
        auto& a = s.get_arena();

        // The tree of the shaping, leaves included.
        for (char const* part : {"qdisc htb 1: root", "qdisc sfq 10: parent 1:10",
                                 "qdisc sfq 20: parent 1:20", "qdisc sfq 30: parent 1:30"})
            EXPECT_TRUE(within(patience_ms, [&] { return has(output("tc qdisc show dev eth1"), part); }))
                << part << "\n" << output("tc qdisc show dev eth1");
        ASSERT_TRUE(within(patience_ms, [] { return sh("ping -c1 -W2 192.0.2.2 >/dev/null") == 0; }));

        double const shaped = flow_kbit();
        EXPECT_LT(shaped, rate_kbit * 1.5) << output("tc -s class show dev eth1");
        EXPECT_GT(shaped, rate_kbit / 4.0) << output("tc -s class show dev eth1");

        // Without the shaping the link is far faster.
        {
            auto& d = a.router.get_data();
            lum::os::mutex_guard g(d.qos_routes.mutex());
            d.qos_for(ifc::WAN_PORT)->enabled = false;
        }
        a.router.execute_qos_routes();
        ASSERT_TRUE(within(patience_ms, [] { return !has(output("tc qdisc show dev eth1"), "htb"); }));
        EXPECT_GT(flow_kbit(), rate_kbit * 3.0);
    });
}

}  // namespace
