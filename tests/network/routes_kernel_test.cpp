// The router's default and static routes against the device's kernel:
// the routes by the entries' state and their metrics, failover when the
// WAN's peer goes away (with the monitor running), the static routes' add
// and delete forms; read back with ip and /proc/net/route, with real
// traffic from the unit and the LAN host through "lan" and "wan".  The
// exact commands come from the device's spawner log.  (Peers:
// routes_support.h; policy routes and shaping: routes_policy_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "network/routes_support.h"

using namespace qv::zel::router;

namespace {

using namespace lum::test::routes;

class Routes : public ::testing::Test {
protected:
    void SetUp() override { make_peers(); }
};

}  // namespace

// One row per situation of the entries: the kernel's default routes after
// a run; a second run with nothing changed neither deletes nor adds a
// route that is wanted.
TEST_F(Routes, DefaultRoutesByTheEntriesState) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& a = s.get_arena();
        a.config.get("iface-WAN")->set(wan_static);
        s.read_config();
        start_unit(s);
        struct row {
            int line;
            bool primary;
            int interface;
            char const* gateway;   // for NONE
            bool wan_up;
            bool by_device;
            char const* lower;     // lower device, its gateway
            char const* lower_gateway;
            bool backup;           // on the LAN through 10.10.10.1
            std::vector<std::string> kernel;
            std::vector<int> wanted;   // metrics
        };
        row const rows[] = {
            {__LINE__, true, ifc::WAN_PORT, "", true, false, "", "", false,
             {"default via 192.0.2.2 dev eth1"}, {0}},
            {__LINE__, true, ifc::WAN_PORT, "", true, false, "low0", "198.51.100.2", false,
             {"default via 192.0.2.2 dev eth1", "default via 198.51.100.2 dev low0 metric 1"}, {0, 1}},
            {__LINE__, true, ifc::WAN_PORT, "", false, false, "low0", "198.51.100.2", false,
             {"default via 198.51.100.2 dev low0 metric 1"}, {1}},
            {__LINE__, true, ifc::WAN_PORT, "", true, false, "low0", "0.0.0.0", false,
             {"default via 192.0.2.2 dev eth1"}, {0}},
            {__LINE__, true, ifc::WAN_PORT, "", true, true, "", "", false,
             {"default dev eth1 scope link"}, {0}},
            {__LINE__, true, ifc::NONE, "192.0.2.2", true, false, "", "", false,
             {"default via 192.0.2.2 dev eth1"}, {0}},
            {__LINE__, false, ifc::WAN_PORT, "", true, false, "", "", true,
             {"default via 10.10.10.1 dev eth0 metric 2"}, {2}},
            {__LINE__, true, ifc::WAN_PORT, "", true, false, "", "", true,
             {"default via 10.10.10.1 dev eth0 metric 2", "default via 192.0.2.2 dev eth1"}, {0, 2}},
            {__LINE__, false, ifc::WAN_PORT, "", true, false, "", "", false, {}, {}},
        };
        for (auto const& r : rows) {
            with_entry(a, ifc::WAN_PORT, [&](ifc::data& e) {
                e.state = r.wan_up ? ifc::UP : ifc::DOWN;
                e.route_by_device = r.by_device;
                e.lower_device_name = r.lower;
                e.lower_state = ifc::UP;
                e.lower_gateway = address(*r.lower_gateway ? r.lower_gateway : "0.0.0.0");
            });
            {
                lum::os::mutex_guard g(a.router.mutex());
                a.router.default_route(0).Configure(r.primary, r.interface, address(r.gateway));
                a.router.default_route(1).Configure(r.backup, ifc::LAN, address());
            }
            a.router.execute_default_route();
            EXPECT_EQ(default_routes(), r.kernel) << "row at line " << r.line;
            commands.forget();
            a.router.execute_default_route();
            for (int metric : r.wanted)
                for (auto const& c : commands.commands())
                    EXPECT_FALSE(has(c, "metric " + std::to_string(metric)) && has(c, "default"))
                        << "row at line " << r.line << ": " << c;
            EXPECT_EQ(default_routes(), r.kernel) << "row at line " << r.line;
        }
        // the command forms: device only, through a gateway, through a device
        commands.forget();
        sh("ip route flush table main default");
        with_entry(a, ifc::WAN_PORT, [](ifc::data& e) {
            e.state = ifc::UP;
            e.route_by_device = true;
            e.lower_device_name = "low0";
            e.lower_gateway = address("198.51.100.2");
        });
        {
            lum::os::mutex_guard g(a.router.mutex());
            a.router.default_route(0).Configure(true, ifc::WAN_PORT, address());
            a.router.default_route(1).Configure(true, ifc::NONE, address("10.10.10.1"));
        }
        a.router.execute_default_route();
        EXPECT_EQ(commands.commands(),
                  (std::vector<std::string>{"route add default dev eth1 metric 0",
                                            "route del default metric 1",
                                            "route add default gw 198.51.100.2 dev low0 metric 1",
                                            "route del default metric 2",
                                            "route add default gw 10.10.10.1 metric 2",
                                            "route del default metric 3"}));
    });
}

// Primary on the WAN through the gateway in "wan", backup on the LAN
// through 10.10.10.1: the peer's end pulled down takes metric 0 away at
// the next check and the unit's traffic leaves by eth0; the link back
// brings it back.  The LAN host's traffic leaves by the primary meanwhile.
TEST_F(Routes, FailoverWhenTheWansPeerGoesAway) {
    peer wan7000("wan-7000", "wan", answering(7000, "wan7000"));
    peer lan7000("lan-7000", "lan", answering(7000, "lan7000"));
    ASSERT_TRUE(eventually([] { return listening("wan", 7000) && listening("lan", 7000); }));
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        a.config.get("iface-WAN")->set(wan_static);
        a.config.get("router-conf")->set("d=5;e=1;g=0.0.0.0");
        a.config.get("router-conf-1")->set("d=0;e=1;g=0.0.0.0");
        lum::test::start_service(s);
        // (a route through a link without carrier is shown "linkdown")
        auto has_route = [](std::string const& r) {
            for (auto const& l : default_routes())
                if (l == r || l == r + " linkdown")
                    return true;
            return false;
        };
        char const* const primary = "default via 192.0.2.2 dev eth1";
        char const* const backup = "default via 10.10.10.1 dev eth0 metric 2";
        ASSERT_TRUE(eventually([&] { return has_route(primary) && has_route(backup); }, 60000))
            << output("ip route");
        EXPECT_EQ(answer("ip netns exec lan ", std::string(far_host) + ":7000", "10.10.10.20"),
                  "wan7000 192.0.2.1");
        EXPECT_EQ(answer("", std::string(far_host) + ":7000"), "wan7000 192.0.2.1");

        in_peer("wan", "ip link set wan0 down");
        ASSERT_TRUE(eventually([&] { return !has_route(primary) && has_route(backup); }, 60000))
            << output("ip route");
        EXPECT_TRUE(has(output("ip route get 203.0.113.5"), "via 10.10.10.1 dev eth0"))
            << output("ip route get 203.0.113.5") << output("ip route; ip rule");
        in_peer("lan", "ip addr add 203.0.113.5/32 dev lo");
        EXPECT_EQ(answer("", std::string(far_host) + ":7000"), "lan7000 10.10.10.10");
        in_peer("lan", "ip addr del 203.0.113.5/32 dev lo");

        in_peer("wan", "ip link set wan0 up");
        ASSERT_TRUE(eventually([&] { return has_route(primary) && has_route(backup); }, 60000))
            << output("ip route");
        EXPECT_EQ(answer("", std::string(far_host) + ":7000"), "wan7000 192.0.2.1");
    });
}

// The six add forms and their deletes, the lower device's pass at metric
// + 5, and what disabling, deleting and a new metric take away; a route
// the router did not add stays.
TEST_F(Routes, StaticRoutes) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& a = s.get_arena();
        a.config.get("iface-WAN")->set(wan_static);
        s.read_config();
        start_unit(s);
        ASSERT_EQ(sh("ip route add 10.99.0.0/16 via 192.0.2.2 metric 9"), 0);
        auto& list = a.router.get_data().static_routes;
        struct form {
            char const* target;
            char const* netmask;
            int interface;
            char const* gateway;
            int metric;
        };
        form const forms[] = {
            {"172.16.1.0", "255.255.255.0", ifc::NONE, "192.0.2.2", 3},           // gateway only
            {"172.16.2.0", "255.255.255.0", ifc::WAN_PORT, "", 4},                 // gateway and device
            {"172.16.4.4", "255.255.255.255", ifc::NONE, "192.0.2.2", 3},
            {"172.16.5.5", "255.255.255.255", ifc::WAN_PORT, "", 4},
        };
        for (auto const& f : forms) {
            ASSERT_EQ(add_entry(list, [&](static_route& r) {
                          r.target = address(f.target);
                          r.netmask = address(f.netmask);
                          r.interface = f.interface;
                          if (*f.gateway)
                              r.gateway = address(f.gateway);
                          r.metric = f.metric;
                      }),
                      0);
        }
        commands.forget();
        with_entry(a, ifc::WAN_PORT, [](ifc::data& e) {
            e.lower_device_name = "low0";
            e.lower_state = ifc::UP;
            e.lower_gateway = address("198.51.100.2");
        });
        a.router.execute_static_routes();
        EXPECT_EQ(runs_of(commands, "/sbin/route"),
                  (std::vector<std::string>{
                      "/sbin/route add -net 172.16.1.0 netmask 255.255.255.0 gw 192.0.2.2 metric 3",
                      "/sbin/route add -net 172.16.2.0 netmask 255.255.255.0 gw 192.0.2.2 dev eth1 metric 4",
                      "/sbin/route add -net 172.16.2.0 netmask 255.255.255.0 gw 198.51.100.2 dev low0 metric 9",
                      "/sbin/route add -host 172.16.4.4 gw 192.0.2.2 metric 3",
                      "/sbin/route add -host 172.16.5.5 gw 192.0.2.2 dev eth1 metric 4",
                      "/sbin/route add -host 172.16.5.5 gw 198.51.100.2 dev low0 metric 9",
                  }));
        EXPECT_EQ(routes_matching("172.16."),
                  (std::vector<std::string>{
                      "172.16.1.0/24 via 192.0.2.2 dev eth1 metric 3",
                      "172.16.2.0/24 via 192.0.2.2 dev eth1 metric 4",
                      "172.16.2.0/24 via 198.51.100.2 dev low0 metric 9",
                      "172.16.4.4 via 192.0.2.2 dev eth1 metric 3",
                      "172.16.5.5 via 192.0.2.2 dev eth1 metric 4",
                      "172.16.5.5 via 198.51.100.2 dev low0 metric 9",
                  }));
        EXPECT_EQ(a.router.installed().size(), 6u);

        // the lower device goes down; the WAN's routes go by the device alone
        with_entry(a, ifc::WAN_PORT, [](ifc::data& e) {
            e.lower_state = ifc::DOWN;
            e.route_by_device = true;
        });
        commands.forget();
        a.router.execute_static_routes();
        EXPECT_EQ(routes_matching("172.16."),
                  (std::vector<std::string>{
                      "172.16.1.0/24 via 192.0.2.2 dev eth1 metric 3",
                      "172.16.2.0/24 dev eth1 scope link metric 4",
                      "172.16.4.4 via 192.0.2.2 dev eth1 metric 3",
                      "172.16.5.5 dev eth1 scope link metric 4",
                  }));
        EXPECT_EQ(sorted(runs_of(commands, "/sbin/route del")),
                  sorted({
                      "/sbin/route del -net 172.16.2.0 netmask 255.255.255.0 gw 192.0.2.2 dev eth1 metric 4",
                      "/sbin/route del -net 172.16.2.0 netmask 255.255.255.0 gw 198.51.100.2 dev low0 metric 9",
                      "/sbin/route del -host 172.16.5.5 gw 192.0.2.2 dev eth1 metric 4",
                      "/sbin/route del -host 172.16.5.5 gw 198.51.100.2 dev low0 metric 9",
                  }));
        EXPECT_TRUE(has(output("ip route"), "10.99.0.0/16 via 192.0.2.2 dev eth1 metric 9"));

        // disable the first, delete the second, a new metric for the third
        {
            lum::os::mutex_guard g(list.mutex());
            list[0]->enabled = false;
            list[1]->valid = false;
            list[2]->metric = 7;
        }
        commands.forget();
        a.router.execute_static_routes();
        EXPECT_EQ(routes_matching("172.16."),
                  (std::vector<std::string>{"172.16.4.4 via 192.0.2.2 dev eth1 metric 7",
                                            "172.16.5.5 dev eth1 scope link metric 4"}));
        EXPECT_EQ(sorted(runs_of(commands, "/sbin/route del")),
                  sorted({
                      "/sbin/route del -host 172.16.4.4 gw 192.0.2.2 metric 3",
                      "/sbin/route del -net 172.16.1.0 netmask 255.255.255.0 gw 192.0.2.2 metric 3",
                      "/sbin/route del -net 172.16.2.0 netmask 255.255.255.0 dev eth1 metric 4",
                  }));
        // the last delete form: a device-only host route
        {
            lum::os::mutex_guard g(list.mutex());
            list[3]->enabled = false;
        }
        commands.forget();
        a.router.execute_static_routes();
        EXPECT_EQ(runs_of(commands, "/sbin/route del"),
                  (std::vector<std::string>{"/sbin/route del -host 172.16.5.5 dev eth1 metric 4"}));
        EXPECT_TRUE(has(output("ip route"), "10.99.0.0/16 via 192.0.2.2 dev eth1 metric 9"));
    });
}
