// The router's records and checks: the default routes' conversion and
// interface repair, the checks of static, policy and QoS routes, the
// records through a save and a fresh read, the shaping settings, and
// lines of the kernel's routing table as /proc/net/route shows them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "network/support.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/router/route_table.h"

using namespace qv::zel::router;
using namespace lum::test::network;
using lum::tcpip::address;
namespace ifc = qv::zel::interface;
namespace fw = qv::zel::firewall;

namespace {

constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";

// A store of the test's own for entries that are only checked, made and
// gone within one test.
struct own_store {
    // Every entry a test builds is made on this one agent, so the tests declare the store before
    // their entries: locals go in reverse order, and the entries are gone before the agent is.
    lum::configs::agent agent{"/tmp/routes-store/zel", 3, 5000, true, false, true};
    lum::configs::agent& operator()() { return agent; }
};

}  // namespace

// (The factory data is read once per process: these run in the
// scenario's child, on its arena's factory data.)
TEST(DefaultRoutes, AnOldIpsecSettingReadsAsDisabledOnTheBuiltInInterface) {
    // Each row puts a raw record string and a product code in place, then checks what Update()
    // reads out of them.
    with_service([](qv::zel::service& s) {
        auto& a = s.get_arena();
        struct row {
            int line;
            std::uint32_t product;
            char const* value;
            bool enabled;
            int interface;
        };
        // The first two rows hold the same record, d=7 with e=1. Product 5100 turns it into
        // DSL_FIRST and product 2100 into CELLULAR, and both come out disabled in spite of e=1. In
        // the third row d=5 is WAN_PORT and is taken as it stands. The last two rows have no d, so
        // the interface given to the constructor, LAN, stays.
        row const rows[] = {
            {__LINE__, 5100, "d=7;e=1", false, ifc::DSL_FIRST},
            {__LINE__, 2100, "d=7;e=1", false, ifc::CELLULAR},
            {__LINE__, 2100, "d=5;e=1;g=0.0.0.0", true, ifc::WAN_PORT},
            {__LINE__, 2100, "e=3", true, ifc::LAN},   // any non-zero number
            {__LINE__, 2100, "", false, ifc::LAN},      // the built-in backup
        };
        for (auto const& r : rows) {
            // A new route for each row, so no field carries over from the row before. The record
            // lives in the shared configuration and does carry over, which is why every row sets
            // it, the empty one too.
            DefaultRoute route(a.config, 7, false, ifc::LAN);
            route.record.set(r.value);
            // This must come before Update(), which takes the interface for d=7 from the product
            // code in the factory data.
            a.factory.product_code = r.product;
            route.Update(a.factory);
            EXPECT_EQ(route.enabled, r.enabled) << "row at line " << r.line;
            EXPECT_EQ(route.interface, r.interface) << "row at line " << r.line;
        }
        // The other direction: Configure() fills the fields and Finalise() writes them to the
        // record. ifc::NONE is written as d=50. The number of the route becomes the suffix of its
        // key, except for route 0, whose key is plain "router-conf".
        DefaultRoute gateway(a.config, 0 + 8, true, ifc::NONE);
        gateway.Configure(true, ifc::NONE, address("10.0.0.9"));
        gateway.Finalise();
        EXPECT_STREQ(gateway.record.key(), "router-conf-8");
        EXPECT_STREQ(gateway.record.peek(), "d=50;e=1;g=10.0.0.9");
        EXPECT_STREQ(a.router.default_route(0).record.key(), "router-conf");
        EXPECT_STREQ(a.router.default_route(1).record.key(), "router-conf-1");
    });
}

// Code 1 is a netmask with a hole in its bits, 2 a missing or zero target, 3 a route with neither
// an interface nor a usable gateway, 0 a good route. target_after shows how far the check got: the
// target is cut to its network once mask and target have passed.
TEST(StaticRoutes, Validate) {
    own_store store;
    struct row {
        int line;
        char const* target;
        char const* netmask;
        int interface;
        char const* gateway;
        int code;
        char const* target_after;
    };
    row const rows[] = {
        {__LINE__, "10.1.2.3", "255.255.0.255", ifc::LAN, "", 1, "10.1.2.3"},
        {__LINE__, "10.1.2.3", "255.255.255.253", ifc::LAN, "", 1, "10.1.2.3"},
        {__LINE__, "10.1.2.3", "255.255.255.254", ifc::LAN, "", 0, "10.1.2.2"},
        {__LINE__, "0.0.0.0", "255.255.0.0", ifc::LAN, "", 2, "0.0.0.0"},
        {__LINE__, "", "255.255.0.0", ifc::LAN, "", 2, "0.0.0.0"},
        {__LINE__, "10.1.2.3", "255.255.0.0", ifc::NONE, "", 3, "10.1.0.0"},
        {__LINE__, "10.1.2.3", "255.255.0.0", ifc::NONE, "0.0.0.0", 3, "10.1.0.0"},
        {__LINE__, "10.1.2.3", "255.255.0.0", ifc::NONE, "10.0.0.2", 0, "10.1.0.0"},
        {__LINE__, "10.1.2.3", "255.255.0.0", ifc::WAN_PORT, "", 0, "10.1.0.0"},
        {__LINE__, "10.1.2.3", "255.255.255.255", ifc::WAN_PORT, "", 0, "10.1.2.3"},
    };
    for (auto const& r : rows) {
        static_route s(store(), 0);
        s.target = address(r.target);
        if (!*r.target)
            s.target.invalidate();
        s.netmask = address(r.netmask);
        s.interface = r.interface;
        if (*r.gateway)
            s.gateway = address(r.gateway);
        // Starts as the opposite of the expected result, so a validate() that left the flag alone
        // would fail the row.
        s.valid = r.code != 0;   // the check sets it either way
        EXPECT_EQ(s.validate(), r.code) << "row at line " << r.line;
        EXPECT_EQ(s.valid, r.code == 0) << "row at line " << r.line;
        EXPECT_EQ(s.target.get_address_str(), r.target_after) << "row at line " << r.line;
    }
}

TEST(PolicyRoutes, ValidateAndTheBitsItClears) {
    own_store store;
    struct row {
        int line;
        int chain;
        int present;
        int protocol;
        int port, port_end;
        int interface;
        int code;
        int present_after;
    };
    int const in = fw::MATCH_INPUT_INTERFACE, out = fw::MATCH_OUTPUT_INTERFACE,
              sport = fw::MATCH_SOURCE_PORT, dport = fw::MATCH_DESTINATION_PORT,
              proto = fw::MATCH_PROTOCOL;
    // An input interface means nothing for the unit's own traffic (chain 2), so that bit goes,
    // nothing is left to match, and the code is 7. For forwarded traffic (chain 0) the output
    // interface goes and the input one stays. ICMP has no ports, so both port bits go. A range
    // from 100 to 50 is refused with 3, while an end of -1 means the single port 100. Port 0 gives
    // 5, and no interface and no gateway gives 6.
    row const rows[] = {
        {__LINE__, 1, proto, 6, -1, -1, ifc::WAN_PORT, 1, proto},
        {__LINE__, 2, in, 0, -1, -1, ifc::WAN_PORT, 7, 0},
        {__LINE__, 0, in | out, 0, -1, -1, ifc::WAN_PORT, 0, in},
        {__LINE__, 0, sport | dport, fw::PROTOCOL_ICMP, 80, -1, ifc::WAN_PORT, 7, 0},
        {__LINE__, 0, proto | sport, 6, 100, 50, ifc::WAN_PORT, 3, proto | sport},
        {__LINE__, 0, proto | sport, 6, 100, -1, ifc::WAN_PORT, 0, proto | sport},
        {__LINE__, 0, proto | dport, 17, 0, -1, ifc::WAN_PORT, 5, proto | dport},
        {__LINE__, 0, proto, 6, -1, -1, ifc::NONE, 6, proto},
    };
    for (auto const& r : rows) {
        policy_route p(store(), 0);
        p.chain = r.chain;
        p.match.present = r.present;
        p.match.protocol = r.protocol;
        // Source and destination get the same numbers; the bits in present decide which of them is
        // checked. That is why -1 does no harm in the rows without a port bit.
        p.match.source_port = p.match.destination_port = r.port;
        p.match.source_port_end = p.match.destination_port_end = r.port_end;
        p.interface = r.interface;
        EXPECT_EQ(p.validate(), r.code) << "row at line " << r.line;
        EXPECT_EQ(p.match.present, r.present_after) << "row at line " << r.line;
        EXPECT_EQ(p.valid, r.code == 0) << "row at line " << r.line;
    }
    // The address codes need a bit that is set while its address was never given. The second
    // assignment replaces the first bit, so 4 is not hidden behind 2.
    policy_route addresses(store(), 0);
    addresses.match.present = fw::MATCH_SOURCE_ADDRESS;
    EXPECT_EQ(addresses.validate(), 2);
    addresses.match.present = fw::MATCH_DESTINATION_ADDRESS;
    EXPECT_EQ(addresses.validate(), 4);
}

// There is no chain and no next hop to check here, so the codes differ from those of the policy
// routes: source address, source port, destination address and destination port are 1 to 4 instead
// of 2 to 5, and an empty match is 5 instead of 7.
TEST(QosRoutes, Validate) {
    own_store store;
    struct row {
        int line;
        int present;
        int protocol;
        int code;
    };
    // Both interface bits are dropped, even when set together, and so is a port bit under ICMP.
    // These three rows end with nothing to match. The ports and addresses are never filled in,
    // which is what the rows with codes 1 to 4 rely on.
    row const rows[] = {
        {__LINE__, fw::MATCH_OUTPUT_INTERFACE, 0, 5},
        {__LINE__, fw::MATCH_INPUT_INTERFACE | fw::MATCH_OUTPUT_INTERFACE, 0, 5},
        {__LINE__, fw::MATCH_DESTINATION_PORT, fw::PROTOCOL_ICMP, 5},
        {__LINE__, fw::MATCH_PROTOCOL, fw::PROTOCOL_UDP, 0},
        {__LINE__, fw::MATCH_SOURCE_ADDRESS, 0, 1},
        {__LINE__, fw::MATCH_PROTOCOL | fw::MATCH_SOURCE_PORT, fw::PROTOCOL_TCP, 2},
        {__LINE__, fw::MATCH_DESTINATION_ADDRESS, 0, 3},
        {__LINE__, fw::MATCH_PROTOCOL | fw::MATCH_DESTINATION_PORT, fw::PROTOCOL_TCP, 4},
    };
    for (auto const& r : rows) {
        qos_route q(store(), 0);
        q.match.present = r.present;
        q.match.protocol = r.protocol;
        EXPECT_EQ(q.validate(), r.code) << "row at line " << r.line;
    }
}

TEST(Records, EachListThroughASaveAndAFreshRead) {
    with_service({wan_board}, [](qv::zel::service& s) {
        s.read_config();
        auto& d = s.get_arena().router.get_data();
        {
            // Each list has a mutex of its own, held while an entry is added and filled. The
            // blocks end before finalise(), so the test holds none of these locks during the save.
            lum::os::mutex_guard g(d.static_routes.mutex());
            int const at = d.static_routes.add();
            static_route& r = *d.static_routes[at];
            r.target = address("192.168.5.7");
            r.netmask = address("255.255.255.0");
            r.interface = ifc::NONE;
            r.gateway = address("10.0.0.2");
            r.metric = 3;
            r.enabled = false;
            ASSERT_EQ(r.validate(), 0);
        }
        {
            lum::os::mutex_guard g(d.policy_routes.mutex());
            policy_route& p = *d.policy_routes[d.policy_routes.add()];
            p.chain = CHAIN_FROM_UNIT;
            p.match.present = fw::MATCH_PROTOCOL | fw::MATCH_DESTINATION_PORT;
            p.match.protocol = fw::PROTOCOL_TCP;
            p.match.destination_port = 7000;
            p.interface = ifc::WAN_PORT;
            ASSERT_EQ(p.validate(), 0);
        }
        {
            lum::os::mutex_guard g(d.qos_routes.mutex());
            qos_route& q = *d.qos_routes[d.qos_routes.add()];
            q.match.present = fw::MATCH_PROTOCOL;
            q.match.protocol = fw::PROTOCOL_UDP;
            q.queue = QUEUE_LOW;
            ASSERT_EQ(q.validate(), 0);
            // The settings of the links have no lock of their own in this test; they are changed
            // under the mutex of the QoS list.
            d.qos_for(ifc::WAN_PORT)->enabled = true;
            d.qos_for(ifc::WAN_PORT)->rate = 2048;
        }
        // Moves the fields into the configuration's records, so the strings can be compared only
        // after it. write_config() comes last and stores those records for the second run.
        s.get_arena().router.finalise();
        auto& config = s.get_arena().config;
        EXPECT_STREQ(config.get("static-route-0")->peek(),
                     "v=1;e=0;t=192.168.5.0;n=255.255.255.0;m=3;i=50;g=10.0.0.2");
        EXPECT_STREQ(config.get("static-route-entries")->peek(), "1");
        EXPECT_TRUE(has(config.get("policy-route-0")->peek(), "o=1;z=1;p=5;r=2;q=0.0.0.0"));
        EXPECT_TRUE(has(config.get("qos-route-0")->peek(), "o=1;p=2;z=1"));
        // One letter stands for one WAN link, in the order of the links. This board has a single
        // one, so the string ends after "a".
        EXPECT_STREQ(config.get("qos-state")->peek(), "a=1;");
        EXPECT_STREQ(config.get("qos-rate")->peek(), "a=2048;");
        s.write_config();
    });
    // A second service, with nothing in memory from the first: the values below can only come from
    // what was stored. The route that was saved as disabled must come back as valid and disabled,
    // two separate flags.
    with_service({wan_board, true}, [](qv::zel::service& s) {
        s.read_config();
        auto& d = s.get_arena().router.get_data();
        ASSERT_EQ(d.static_routes.size(), 1);
        static_route& r = *d.static_routes[0];
        EXPECT_TRUE(r.valid);
        EXPECT_FALSE(r.enabled);
        EXPECT_EQ(r.target, address("192.168.5.0"));
        EXPECT_EQ(r.gateway, address("10.0.0.2"));
        EXPECT_EQ(r.metric, 3);
        ASSERT_EQ(d.policy_routes.size(), 1);
        policy_route& p = *d.policy_routes[0];
        EXPECT_EQ(p.chain, CHAIN_FROM_UNIT);
        EXPECT_EQ(p.interface, ifc::WAN_PORT);
        EXPECT_EQ(p.match.destination_port, 7000);
        ASSERT_EQ(d.qos_routes.size(), 1);
        EXPECT_EQ(d.qos_routes[0]->queue, QUEUE_LOW);
        // Stops the test before the null pointer would be used in the lines below.
        ASSERT_NE(d.qos_for(ifc::WAN_PORT), nullptr);
        EXPECT_TRUE(d.qos_for(ifc::WAN_PORT)->enabled);
        EXPECT_EQ(d.qos_for(ifc::WAN_PORT)->rate, 2048);
    });
}

// With two WAN links the letters a and b have an owner and c has none. The pair for c must be
// passed over without adding a third link, and its place before b in qos-state must not keep b
// from being read.
TEST(Records, QosStateOfLettersPastTheLinks) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        // Registered before setup_interfaces(), so that the router can see the second link when it
        // sets up its own, and before update(), which reads the two records.
        a.interface_registry.register_interface(ifc::DSL_FIRST, "DSL", "dsl0",
                                                ifc::interface_class::wan, false);
        a.router.setup_interfaces();
        a.config.get("qos-state")->set("a=1;c=1;b=0;");
        a.config.get("qos-rate")->set("a=100;b=300;c=7;");
        a.router.update(false);
        auto& q = a.router.get_data().qos;
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q[0].interface, ifc::WAN_PORT);
        EXPECT_TRUE(q[0].enabled);
        EXPECT_EQ(q[0].rate, 100);
        EXPECT_EQ(q[1].interface, ifc::DSL_FIRST);
        EXPECT_FALSE(q[1].enabled);
        EXPECT_EQ(q[1].rate, 300);
    });
}

// The primary on interface 1 (never registered) moves to the first active
// WAN interface at a save, with the warning line; with no active WAN it
// stays.
TEST(DefaultRoutes, AnInterfaceThatIsGoneMovesAtTheSave) {
    for (bool const wan_active : {true, false}) {
        with_service({wan_board}, [wan_active](qv::zel::service& s) {
            s.read_config();
            auto& a = s.get_arena();
            // The sole difference between the two passes. The assertions below pin the rest of the
            // start state: the route is enabled and on CELLULAR, and the WAN port is registered in
            // both passes, so being registered is not enough for the move.
            a.interface_registry.set_active(ifc::WAN_PORT, wan_active);
            ASSERT_EQ(a.router.default_route(0).interface, ifc::CELLULAR);
            ASSERT_NE(a.interface_registry.find_interface(ifc::WAN_PORT), nullptr);
            ASSERT_TRUE(a.router.default_route(0).enabled);
            // Starts just before the save, so the text holds what finalise() prints and nothing
            // from the start of the service.
            lum::test::captured_output out;
            a.router.finalise();
            std::string const said = out.text();
            if (wan_active) {
                EXPECT_EQ(a.router.default_route(0).interface, ifc::WAN_PORT);
                EXPECT_TRUE(has(said, "ROUTER: warning: changing default route to WAN\n")) << said;
                // The new interface (d=5) is already in the record, so the repair happens before
                // the record is written.
                EXPECT_STREQ(a.config.get("router-conf")->peek(), "d=5;e=1;g=0.0.0.0");
            } else {
                EXPECT_EQ(a.router.default_route(0).interface, ifc::CELLULAR);
                EXPECT_FALSE(has(said, "ROUTER: warning")) << said;
            }
        });
    }
}

TEST(RouteTable, LinesOfTheKernelsTable) {
    std::string const table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth1\t00000000\t020200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t010A0A0A\t0003\t0\t0\t2\t00000000\t0\t0\t0\n"
        "ppp0\t00000000\t00000000\t0001\t0\t0\t1\t00000000\t0\t0\t0\n"
        "eth9\t00000000\t090909C0\t0002\t0\t0\t3\t00000000\t0\t0\t0\n"
        "eth1\t000200C0\t00000000\t0001\t0\t0\t3\t00FFFFFF\t0\t0\t0\n"
        "short\t00000000\t01010101\t0003\n"
        "eth2\t00000000\t0101010A\t0003\t0\t0\t4\t00000000\t0\t0\t0";   // no line end
    struct row {
        int line;
        long metric;
        bool found;
        char const* device;
        bool device_only;
        char const* gateway;
    };
    row const rows[] = {
        {__LINE__, 0, true, "eth1", false, "192.0.2.2"},
        {__LINE__, 2, true, "eth0", false, "10.10.10.1"},
        {__LINE__, 1, true, "ppp0", true, "0.0.0.0"},
        {__LINE__, 3, false, "", false, ""},   // not up; the other line is no default route
        {__LINE__, 4, false, "", false, ""},   // the last line is not whole
        {__LINE__, 5, false, "", false, ""},
    };
    for (auto const& r : rows) {
        auto const d = find_default_route(table, r.metric);
        ASSERT_EQ(d.has_value(), r.found) << "row at line " << r.line;
        // A row without a route ends here, since there is nothing in d to look at.
        if (!d)
            continue;
        EXPECT_EQ(d->device, r.device) << "row at line " << r.line;
        EXPECT_EQ(d->device_only, r.device_only) << "row at line " << r.line;
        EXPECT_TRUE(d->gateway.is_valid()) << "row at line " << r.line;
        EXPECT_EQ(d->gateway.get_address_str(), r.gateway) << "row at line " << r.line;
    }
    // The parser of a single line takes networks as well as default routes and needs no line end.
    // The destination comes out in host order: 000200C0 becomes 0xC0000200, or 192.0.2.0.
    auto const net = read_route_line("eth1\t000200C0\t00000000\t0001\t0\t0\t3\t00FFFFFF\t0\t0\t0");
    ASSERT_TRUE(net);
    EXPECT_EQ(net->destination, 0xC0000200UL);
    EXPECT_EQ(net->metric, 3);
    // A field that is not hex, or a negative metric, gives no route instead of a partly filled
    // one.
    EXPECT_FALSE(read_route_line("eth1\tzz000000\t00000000\t0001\t0\t0\t3"));
    EXPECT_FALSE(read_route_line("eth1\t00000000\t00000000\t0001\t0\t0\t-3"));
}

// Routes the test adds with ip, read back from the kernel's own file.
TEST(RouteTable, TheKernelsOwnFile) {
    ASSERT_EQ(sh("ip link add rt0 type veth peer name rt1 && ip link set rt1 up && ip link set rt0 up && ip addr add 198.51.100.1/24 dev rt0"
                 " && ip route add default via 198.51.100.7 dev rt0 metric 6"
                 " && ip route add default dev rt0 metric 7"),
              0);
    std::string table;
    ASSERT_TRUE(ifc::kernel().table("route", table));
    auto const via = find_default_route(table, 6);
    auto const dev = find_default_route(table, 7);
    // Done before the assertions, because a failed ASSERT leaves the function at once and would
    // leave the link behind. Removing one end of a veth pair removes the other end and the routes
    // on it; the table was read before that.
    sh("ip link del rt0");
    ASSERT_TRUE(via);
    EXPECT_EQ(via->device, "rt0");
    EXPECT_FALSE(via->device_only);
    EXPECT_EQ(via->gateway, address("198.51.100.7"));
    ASSERT_TRUE(dev);
    EXPECT_TRUE(dev->device_only);
    EXPECT_EQ(dev->gateway, address("0.0.0.0"));
}

// The routing table read through the registry's probe: a table that
// cannot be read holds no default route (the delete runs and the wanted
// route is added, on every run); a fixture table that holds the wanted
// route leaves its metric alone.
TEST(RouteTable, ReadThroughTheRegistrysProbe) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        s.read_config();
        auto& a = s.get_arena();
        auto fixture = std::make_unique<ifc::table_probe>();
        // The registry takes over the probe in the next line. This plain pointer is kept to change
        // the fixture later and is good only as long as the registry holds that probe.
        ifc::table_probe* tables = fixture.get();
        a.interface_registry.use_probe(std::move(fixture));
        {
            lum::os::mutex_guard g(a.interface_registry.mutex());
            ifc::data* wan = a.interface_registry.find_interface(ifc::WAN_PORT);
            wan->state = ifc::UP;
            wan->live_gateway = address("192.0.2.2");
        }
        {
            lum::os::mutex_guard g(a.router.mutex());
            a.router.default_route(0).Configure(true, ifc::WAN_PORT, address());
        }
        // The metric is the number of the default route. Route 0 is wanted, so its metric is
        // cleared and the route added, in that order, so that the new route does not meet an old
        // one. For 1 to 3 there is just the delete.
        std::vector<std::string> const unreadable = {
            "route del default metric 0", "route add default gw 192.0.2.2 dev eth1 metric 0",
            "route del default metric 1", "route del default metric 2", "route del default metric 3"};
        // The second pass shows that the first one's add is not remembered: the decision rests on
        // the table, which still cannot be read.
        for (int pass = 0; pass < 2; ++pass) {
            commands.forget();
            a.router.execute_default_route();
            EXPECT_EQ(commands.commands(), unreadable) << "pass " << pass;
        }
        tables->tables["route"] =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "eth1\t00000000\t020200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
        commands.forget();
        a.router.execute_default_route();
        EXPECT_EQ(commands.commands(),
                  (std::vector<std::string>{"route del default metric 1", "route del default metric 2",
                                            "route del default metric 3"}));
    });
}
