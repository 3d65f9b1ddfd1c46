// Policy routes and the WAN shaping against the device's kernel: the next
// hops' marks, rules and tables (ip rule, ip route show table N), the
// firewall's marking and classifying rules (iptables-save), real traffic
// of the LAN host and of the unit to a next hop of its own, and the HTB
// tree of a WAN link (tc -s class show).  (Peers: routes_support.h.)
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "network/routes_support.h"

using namespace qv::zel::router;
using namespace lum::test::routes;
namespace fw = qv::zel::firewall;

namespace {

class Policy : public ::testing::Test {
protected:
    void SetUp() override { make_peers(); }
};

// A reload as the monitor makes it: the firewall, then the routes.
void reload(qv::zel::arena& a) {
    a.firewall.execute_firewall_rules();
    a.router.execute_routes();
}

// A policy route for TCP to a port through an interface or (NONE) a gateway.
int tcp_route(qv::zel::arena& a, int port, int interface, char const* gateway, int chain = CHAIN_FORWARDED) {
    return add_entry(a.router.get_data().policy_routes, [&](policy_route& p) {
        p.chain = chain;
        p.match.present = fw::MATCH_PROTOCOL | fw::MATCH_DESTINATION_PORT;
        p.match.protocol = fw::PROTOCOL_TCP;
        p.match.destination_port = port;
        p.interface = interface;
        if (*gateway)
            p.gateway = address(gateway);
    });
}

void enable(qv::zel::arena& a, int index, bool on) {
    auto& list = a.router.get_data().policy_routes;
    lum::os::mutex_guard g(list.mutex());
    list[index]->enabled = on;
}

std::string rules() { return output("ip rule show"); }
std::string table(int t) { return output("ip route show table " + std::to_string(t) + " 2>/dev/null"); }

// The packets a rule of iptables-save -c has counted.
long counted(std::string const& table_name, std::string const& rule) {
    std::istringstream in(output("iptables-save -c -t " + table_name));
    for (std::string line; std::getline(in, line);) {
        auto const close = line.find("] ");
        if (line.rfind("[", 0) == 0 && close != std::string::npos && line.substr(close + 2) == rule)
            return std::stol(line.substr(1));
    }
    return -1;
}

void start(qv::zel::service& s, spawner& commands) {
    ASSERT_TRUE(commands.ready());
    auto& a = s.get_arena();
    a.config.get("iface-WAN")->set(wan_static);
    s.read_config();
    start_unit(s);
}

}  // namespace

TEST_F(Policy, NextHopsMarksRulesAndTables) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        start(s, commands);
        auto& a = s.get_arena();
        ASSERT_EQ(tcp_route(a, 7001, ifc::WAN_PORT, ""), 0);
        ASSERT_EQ(tcp_route(a, 7002, ifc::WAN_PORT, ""), 0);
        commands.forget();
        reload(a);
        // two routes on one next hop: one mark, one rule, two replaces
        EXPECT_EQ(runs_of(commands, "/bin/ip r"),
                  (std::vector<std::string>{"/bin/ip rule add fwmark 0x10000/0xffff0000 pref 201 table 201",
                                            "/bin/ip route replace default via 192.0.2.2 dev eth1 table 201",
                                            "/bin/ip route replace default via 192.0.2.2 dev eth1 table 201",
                                            "/bin/ip route flush cache"}));
        EXPECT_TRUE(has(rules(), "201:\tfrom all fwmark 0x10000/0xffff0000 lookup 201")) << rules();
        EXPECT_EQ(table(201), "default via 192.0.2.2 dev eth1 \n");
        std::string const mangle = output("iptables-save -t mangle");
        EXPECT_TRUE(has(mangle, "-A polrt_fwd -p tcp -m tcp --dport 7001 -j MARK --set-xmark 0x10000/0xffff0000"))
            << mangle;
        EXPECT_TRUE(has(mangle, "-A polrt_fwd -p tcp -m tcp --dport 7002 -j MARK --set-xmark 0x10000/0xffff0000"));
        commands.forget();
        reload(a);
        EXPECT_EQ(runs_of(commands, "/bin/ip rule").size(), 0u) << "the rule stays while its next hop does";

        // gateways of their own: "via" without a device, marks in order
        ASSERT_EQ(tcp_route(a, 7003, ifc::NONE, "10.10.10.1"), 0);
        ASSERT_EQ(tcp_route(a, 7004, ifc::NONE, "198.51.100.2"), 0);
        commands.forget();
        reload(a);
        auto const ip = runs_of(commands, "/bin/ip r");
        EXPECT_NE(std::find(ip.begin(), ip.end(), "/bin/ip route replace default via 10.10.10.1 table 202"), ip.end());
        EXPECT_NE(std::find(ip.begin(), ip.end(), "/bin/ip route replace default via 198.51.100.2 table 203"),
                  ip.end());
        EXPECT_EQ(table(202), "default via 10.10.10.1 dev eth0 \n");
        EXPECT_EQ(table(203), "default via 198.51.100.2 dev low0 \n");
        // each mark in the policy part of the packet mark, apart under the mask
        EXPECT_TRUE(has(rules(), "203:\tfrom all fwmark 0x30000/0xffff0000 lookup 203")) << rules();
        EXPECT_TRUE(has(output("iptables-save -t mangle"),
                        "-A polrt_fwd -p tcp -m tcp --dport 7004 -j MARK --set-xmark 0x30000/0xffff0000"));

        // the second mark's only route disabled: its rule and route go
        enable(a, 2, false);
        commands.forget();
        reload(a);
        EXPECT_EQ(runs_of(commands, "/bin/ip r"),
                  (std::vector<std::string>{"/bin/ip route replace default via 192.0.2.2 dev eth1 table 201",
                                            "/bin/ip route replace default via 192.0.2.2 dev eth1 table 201",
                                            "/bin/ip route replace default via 198.51.100.2 table 203",
                                            "/bin/ip rule del fwmark 0x20000/0xffff0000 pref 202 table 202",
                                            "/bin/ip route del default via 10.10.10.1 table 202",
                                            "/bin/ip route flush cache"}));
        EXPECT_FALSE(has(rules(), "lookup 202")) << rules();
        EXPECT_EQ(table(202), "");
        // marks 65536 and 65538 held: a new next hop gets 65537 (table 202)
        ASSERT_EQ(tcp_route(a, 7005, ifc::NONE, "192.0.2.9"), 0);
        reload(a);
        EXPECT_TRUE(has(rules(), "202:\tfrom all fwmark 0x20000/0xffff0000 lookup 202")) << rules();
        EXPECT_EQ(table(202), "default via 192.0.2.9 dev eth1 \n");
        EXPECT_TRUE(has(output("iptables-save -t mangle"),
                        "-A polrt_fwd -p tcp -m tcp --dport 7005 -j MARK --set-xmark 0x20000/0xffff0000"))
            << output("iptables-save -t mangle");

        // a next hop that routes by device needs no gateway, only its state
        with_entry(a, ifc::WAN_PORT, [](ifc::data& e) {
            e.route_by_device = true;
            e.live_gateway = address("0.0.0.0");
        });
        commands.forget();
        reload(a);
        auto const by_device = runs_of(commands, "/bin/ip r");
        EXPECT_NE(std::find(by_device.begin(), by_device.end(),
                            "/bin/ip route replace default dev eth1 table 204"),
                  by_device.end());
        EXPECT_NE(std::find(by_device.begin(), by_device.end(),
                            "/bin/ip route del default via 192.0.2.2 table 201"),
                  by_device.end());
        EXPECT_EQ(table(204), "default dev eth1 scope link \n");
        // every route disabled: no rule or table of ours is left
        for (int i = 0; i < 5; ++i)
            enable(a, i, false);
        reload(a);
        EXPECT_FALSE(has(rules(), "fwmark")) << rules();
        for (int t = 201; t <= 205; ++t)
            EXPECT_EQ(table(t), "") << t;
    });
}

// The LAN host's TCP to 7001 takes its next hop (the second gateway in
// "wan", not masqueraded there), other traffic the main route; the
// packets keep the LAN's tag beside the policy mark.  Then the unit's own
// TCP to 7002 (chain 2) leaves by its next hop, masqueraded to that link.
TEST_F(Policy, TrafficTakesItsNextHop) {
    peer wan7000("wan-7000", "wan", answering(7000, "wan7000"));
    peer wan7001("wan-7001", "wan", answering(7001, "wan7001"));
    peer wan7002("wan-7002", "wan", answering(7002, "wan7002"));
    ASSERT_TRUE(eventually([] { return listening("wan", 7000) && listening("wan", 7001) && listening("wan", 7002); }));
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        start(s, commands);
        auto& a = s.get_arena();
        {
            lum::os::mutex_guard g(a.router.mutex());
            a.router.default_route(0).Configure(true, ifc::WAN_PORT, address());
        }
        ASSERT_EQ(tcp_route(a, 7001, ifc::NONE, "198.51.100.2"), 0);
        reload(a);
        // counts the packets that carry both the LAN's tag and the policy mark
        std::string const both =
            "-A FORWARD -p tcp -m tcp --dport 7001 -m mark --mark 0x1/0xff03 -m mark --mark 0x10000/0xffff0000";
        ASSERT_EQ(sh("iptables -I FORWARD 1 -p tcp --dport 7001 -m mark --mark 0x1/0xff03"
                     " -m mark --mark 0x10000/0xffff0000"),
                  0);
        std::string const lan = "ip netns exec lan ";
        EXPECT_EQ(answer(lan, std::string(far_host) + ":7001", "10.10.10.20"), "wan7001 10.10.10.20");
        EXPECT_EQ(answer(lan, std::string(far_host) + ":7000", "10.10.10.20"), "wan7000 192.0.2.1");
        EXPECT_GT(counted("filter", both), 0) << output("iptables-save -c -t filter");
        EXPECT_EQ(answer("", std::string(far_host) + ":7001"), "wan7001 192.0.2.1") << "chain 0 is forwarded traffic only";

        // the unit's own traffic (chain 2), masqueraded to its next hop's link
        enable(a, 0, false);
        ASSERT_EQ(tcp_route(a, 7002, ifc::NONE, "198.51.100.2", CHAIN_FROM_UNIT), 0);
        reload(a);
        EXPECT_EQ(answer("", std::string(far_host) + ":7002"), "wan7002 198.51.100.1");
        EXPECT_EQ(answer("", std::string(far_host) + ":7000"), "wan7000 192.0.2.1");
        EXPECT_TRUE(has(output("iptables-save -t nat"),
                        "-A polrt_sa -m mark --mark 0x10000/0xffff0000 -j MASQUERADE"))
            << output("iptables-save -t nat");
        sh("iptables -D FORWARD 1");
    });
}

// An enabled link with rate R: the nine commands, the HTB tree (R kbit at
// the root, 600R, 300R and 100R bit/s guaranteed, R kbit ceilings), the
// three SFQ leaves refused by this kernel; rate 0 deletes only; a rate
// whose 600-fold passes 32 bits is written whole; a QoS route classifies
// the unit's UDP into class 1:30.
TEST_F(Policy, ShapingOfTheWanLink) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        start(s, commands);
        auto& a = s.get_arena();
        auto& d = a.router.get_data();
        auto set_link = [&](bool on, int rate) {
            lum::os::mutex_guard g(d.qos_routes.mutex());
            d.qos_for(ifc::WAN_PORT)->enabled = on;
            d.qos_for(ifc::WAN_PORT)->rate = rate;
        };
        ASSERT_EQ(add_entry(d.qos_routes,
                            [](qos_route& q) {
                                q.match.present = fw::MATCH_PROTOCOL | fw::MATCH_DESTINATION_PORT;
                                q.match.protocol = fw::PROTOCOL_UDP;
                                q.match.destination_port = 9999;
                                q.queue = QUEUE_LOW;
                            }),
                  0);
        set_link(true, 1000);
        commands.forget();
        reload(a);
        std::vector<std::string> const tree = {
            "/bin/tc qdisc del dev eth1 root",
            "/bin/tc qdisc add dev eth1 root handle 1: htb default 20",
            "/bin/tc class add dev eth1 parent 1: classid 1:1 htb rate 1000kbit quantum 2000",
            "/bin/tc class add dev eth1 parent 1:1 classid 1:10 htb rate 600000 ceil 1000kbit prio 1 quantum 2000",
            "/bin/tc class add dev eth1 parent 1:1 classid 1:20 htb rate 300000 ceil 1000kbit prio 2 quantum 2000",
            "/bin/tc class add dev eth1 parent 1:1 classid 1:30 htb rate 100000 ceil 1000kbit prio 3 quantum 2000",
            "/bin/tc qdisc add dev eth1 parent 1:10 handle 10: sfq perturb 10",
            "/bin/tc qdisc add dev eth1 parent 1:20 handle 20: sfq perturb 10",
            "/bin/tc qdisc add dev eth1 parent 1:30 handle 30: sfq perturb 10",
        };
        std::vector<std::string> ran;
        for (auto const& r : commands.runs())
            if (r.command.rfind("/bin/tc", 0) == 0) {
                ran.push_back(r.command);
                bool const leaf = has(r.command, "sfq");
                if (r.command != tree.front()) {
                    EXPECT_EQ(r.status != 0, leaf) << r.command;
                }
            }
        EXPECT_EQ(ran, tree);
        std::string const classes = output("tc -s class show dev eth1");
        for (char const* c : {"class htb 1:1 root rate 1Mbit ceil 1Mbit",
                              "class htb 1:10 parent 1:1 prio 1 rate 600Kbit ceil 1Mbit",
                              "class htb 1:20 parent 1:1 prio 2 rate 300Kbit ceil 1Mbit",
                              "class htb 1:30 parent 1:1 prio 3 rate 100Kbit ceil 1Mbit"})
            EXPECT_TRUE(has(classes, c)) << c << "\n" << classes;
        // refused by the kernel (not by tc's parser): the classes keep the
        // kernel's default leaf
        std::string const refused = output("/bin/tc qdisc add dev eth1 parent 1:10 handle 10: sfq perturb 10 2>&1");
        EXPECT_TRUE(has(refused, "Specified qdisc kind is unknown")) << refused;
        EXPECT_TRUE(has(output("iptables-save -t mangle"),
                        "-A POSTROUTING -p udp -m udp --dport 9999 -j CLASSIFY --set-class 0001:0030"));
        auto sent = [](char const* cls) {
            std::string const all = output("tc -s class show dev eth1");
            std::smatch m;
            std::regex const r(std::string("class htb ") + cls + " [^\\n]*\\n Sent ([0-9]+) bytes");
            return std::regex_search(all, m, r) ? std::stol(m[1]) : -1L;
        };
        EXPECT_EQ(sent("1:30"), 0);
        sh("for i in 1 2 3 4 5; do echo x | socat - UDP:192.0.2.2:9999; done");
        EXPECT_GT(sent("1:30"), 0) << output("tc -s class show dev eth1");

        set_link(true, 4000000);
        commands.forget();
        a.router.execute_qos_routes();
        auto const wide = runs_of(commands, "/bin/tc class add dev eth1 parent 1:1 classid 1:10");
        EXPECT_EQ(wide, (std::vector<std::string>{"/bin/tc class add dev eth1 parent 1:1 classid 1:10 htb rate "
                                                  "2400000000 ceil 4000000kbit prio 1 quantum 2000"}));

        for (int rate : {0, -5}) {
            set_link(true, rate);
            commands.forget();
            a.router.execute_qos_routes();
            EXPECT_EQ(runs_of(commands, "/bin/tc"), (std::vector<std::string>{"/bin/tc qdisc del dev eth1 root"}))
                << rate;
            EXPECT_FALSE(has(output("tc qdisc show dev eth1"), "htb")) << rate;
        }
    });
}
