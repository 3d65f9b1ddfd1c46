// The firewall's rules under real traffic over the device's ports: TCP
// clients and listeners (socat) in "lan" (10.10.10.20, routed through the
// unit) and "wan" (192.0.2.2), and listeners on the unit standing in for
// its telnet (23) and web (80) servers.  One row per feature, each on a
// fresh unit: what its settings let through, and what they keep out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/firewall_fixtures.h"
#include "network/support.h"
#include "network/unit_listener.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"

using namespace qv::zel::firewall;
using namespace lum::test::network;
using lum::test::firewall::add_entry;
using lum::tcpip::address;
using lum::test::eventually;
namespace ifc = qv::zel::interface;

namespace {

// Drives real TCP connections through a unit whose firewall is built from a table of settings, and
// compares what the client reads back with the expected text. The listeners start once and serve
// the whole table; each row then gets its own service, has its settings stored by its configure
// function, and is probed after one explicit reload. A reply names the listener reached and the
// client address that listener saw, so one string shows both that the path is open and how the
// source was translated. An empty string stands for a closed path. Most rows pair an open path
// with a closed one, so that neither a dead network nor an open firewall can pass them.
constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=0.0.0.0;t=1500";
// Must stay the address SetUp gives lan0: it is both the target of the NAT entries and the source
// the LAN listener rows are built on.
constexpr char const* lan_host = "10.10.10.20";

// What a TCP client in the namespace gets from host:port: the first line,
// or nothing when no connection is made within a second.
std::string answer(char const* from, std::string const& to) {
    // With stderr discarded, a refused connection and a dropped one both give empty text, so a
    // probe expecting "" accepts either. The one second connect timeout bounds what a dropped SYN
    // costs.
    std::string text = output(std::string("ip netns exec ") + from + " socat -T2 - TCP:" + to +
                              ",connect-timeout=1 </dev/null 2>/dev/null");
    // Without a newline find gives npos and substr keeps the whole text, so empty output stays
    // empty.
    return text.substr(0, text.find('\n'));
}

// A null ns asks about the unit itself, where the command runs without a namespace prefix.
bool listening(char const* ns, int port) {
    std::string const in = ns ? std::string("ip netns exec ") + ns + " " : std::string();
    return has(output(in + "ss -Hltn sport = :" + std::to_string(port)), "LISTEN");
}

struct probe {
    char const* from;     // "lan" or "wan"
    char const* to;       // address:port
    char const* answer;   // "" when nothing may come back
};

struct row {
    char const* feature;
    // Runs with both interfaces up but before the reload, so it only has to store settings; the
    // reload turns them into rules.
    std::function<void(qv::zel::service&)> configure;
    std::vector<probe> probes;
};

// An entry that must make rules.
template <typename List, typename Fill>
void add(List& list, Fill fill) {
    // A failed ASSERT leaves only this helper: the failure is recorded, but the row goes on to its
    // reload and probes.
    ASSERT_EQ(add_entry(list, fill), 0);
}

qv::zel::firewall::data& settings(qv::zel::service& s) { return s.get_arena().firewall.get_data(); }

// The packet filter of the LAN (0) or the WAN port (2), changed.
void change_filter(qv::zel::service& s, int n, std::function<void(filter_settings&)> change) {
    // Works on a copy and stores it whole, so the services a row doesn't touch keep their
    // settings.
    filter_settings f = settings(s).filter(n).settings;
    change(f);
    settings(s).set_filter(n, f);
}
constexpr int lan_filter = 0;
constexpr int wan_filter = 2;

// Forwarded TCP from the WAN to the LAN host's port (custom NAT sends it
// there; only port forwards open the way themselves).
void forward_to_lan_host(qv::zel::service& s, int port) {
    add(settings(s).custom_filters, [port](custom_filter& f) {
        f.match.present = MATCH_INPUT_INTERFACE | MATCH_PROTOCOL | MATCH_DESTINATION_ADDRESS |
                          MATCH_DESTINATION_PORT;
        f.match.input_interface = ifc::WAN_PORT;
        f.match.protocol = PROTOCOL_TCP;
        f.match.destination = address(lan_host);
        f.match.destination_port = port;
    });
}

void destination_nat(qv::zel::service& s, bool drop_direct) {
    add(settings(s).custom_nats, [drop_direct](custom_nat& n) {
        n.action = custom_nat::DESTINATION_NAT;
        n.match.present = MATCH_INPUT_INTERFACE | MATCH_PROTOCOL | MATCH_DESTINATION_ADDRESS |
                          MATCH_DESTINATION_PORT;
        n.match.input_interface = ifc::WAN_PORT;
        n.match.protocol = PROTOCOL_TCP;
        n.match.destination = address("192.0.2.1");
        n.match.destination_port = 7200;
        n.target = address(lan_host);
        n.target_port = 7000;
        n.drop_direct = drop_direct;
    });
    forward_to_lan_host(s, 7000);
}

std::string lan0_mac() {
    std::string const link = output("ip -n lan -o link show lan0");
    auto const at = link.find("link/ether ");
    // "link/ether " is 11 characters long and a MAC in colon form 17, hence the two numbers. Empty
    // when lan0 shows no such address.
    return at == std::string::npos ? "" : link.substr(at + 11, 17);
}

class Traffic : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        sh("ip -n lan addr flush dev lan0; ip -n wan addr flush dev wan0;"
           " ip -n lan addr add 10.10.10.20/24 dev lan0; ip -n lan route add default via 10.10.10.10;"
           " ip -n wan addr add 192.0.2.2/24 dev wan0;"
           " ip -n wan route add 10.10.10.0/24 via 192.0.2.1");
    }
};

}  // namespace

TEST_F(Traffic, EachFeatureEachWay) {
    // Two ports on either side let a row affect one and use the other as a control. These objects
    // live until the test ends, so they span all rows.
    peer lan7000("lan-7000", "lan", answering(7000, "lan7000"));
    peer lan7022("lan-7022", "lan", answering(7022, "lan7022"));
    peer wan7000("wan-7000", "wan", answering(7000, "wan7000"));
    peer wan7001("wan-7001", "wan", answering(7001, "wan7001"));
    unit_listener telnet(23, "unit23");
    unit_listener web(80, "unit80");
    // Waiting for all six matters most for probes that expect "", which a listener not yet started
    // would satisfy too.
    ASSERT_TRUE(eventually([] {
        return listening("lan", 7000) && listening("lan", 7022) && listening("wan", 7000) &&
               listening("wan", 7001) && listening(nullptr, 23) && listening(nullptr, 80);
    }));

    row const rows[] = {
        {"masquerade",
         [](qv::zel::service&) {},
         {{"lan", "192.0.2.2:7000", "wan7000 192.0.2.1"},
          {"wan", "10.10.10.20:7000", ""}}},
        {"port forward with a target port",
         [](qv::zel::service& s) {
             // 8022 reaches the host's 7022, while 7022 on the unit's own address stays closed:
             // the forward opens the outer port, not the inner one.
             add(settings(s).port_forwards, [](port_forward& f) {
                 f.match.present = MATCH_INPUT_INTERFACE | MATCH_PROTOCOL | MATCH_DESTINATION_PORT;
                 f.match.input_interface = ifc::WAN_PORT;
                 f.match.protocol = PROTOCOL_TCP;
                 f.match.destination_port = 8022;
                 f.target = address(lan_host);
                 f.target_port = 7022;
             });
         },
         {{"wan", "192.0.2.1:8022", "lan7022 192.0.2.2"}, {"wan", "192.0.2.1:7022", ""}}},
        {"port forward without a target port",
         [](qv::zel::service& s) {
             // No target_port is set, so the connection must arrive on the port it was sent to,
             // 7000.
             add(settings(s).port_forwards, [](port_forward& f) {
                 f.match.present = MATCH_INPUT_INTERFACE | MATCH_DESTINATION_PORT;
                 f.match.input_interface = ifc::WAN_PORT;
                 f.match.protocol = PROTOCOL_TCP;   // port kept by the protocol alone
                 f.match.destination_port = 7000;
                 f.target = address(lan_host);
             });
         },
         {{"wan", "192.0.2.1:7000", "lan7000 192.0.2.2"},
          {"wan", "192.0.2.1:7022", ""}}},
        {"telnet from the WAN closed by default",
         [](qv::zel::service&) {},
         {{"wan", "192.0.2.1:23", ""}, {"lan", "10.10.10.10:23", "unit23 10.10.10.20"}}},
        {"telnet from the WAN when allowed",
         [](qv::zel::service& s) {
             change_filter(s, wan_filter, [](filter_settings& f) { f.services[TELNET].enabled = true; });
         },
         {{"wan", "192.0.2.1:23", "unit23 192.0.2.2"}, {"wan", "192.0.2.1:80", ""}}},
        {"telnet from the WAN on port 2323",
         [](qv::zel::service& s) {
             // The server still listens on 23. An answer from unit23 on 2323 therefore shows the
             // port being translated, and 23 itself must then be closed from the WAN.
             change_filter(s, wan_filter, [](filter_settings& f) { f.services[TELNET] = {true, 2323}; });
         },
         {{"wan", "192.0.2.1:2323", "unit23 192.0.2.2"}, {"wan", "192.0.2.1:23", ""}}},
        {"web on 8080 from the WAN",
         [](qv::zel::service& s) {
             change_filter(s, wan_filter, [](filter_settings& f) { f.services[WEB] = {true, 8080}; });
         },
         {{"wan", "192.0.2.1:8080", "unit80 192.0.2.2"}, {"wan", "192.0.2.1:80", ""}}},
        {"web on 8080 from the LAN",
         [](qv::zel::service& s) {
             // Moving the web port on the LAN closes 80 there too, while telnet, left alone in the
             // copied settings, still answers.
             change_filter(s, lan_filter, [](filter_settings& f) { f.services[WEB] = {true, 8080}; });
         },
         {{"lan", "10.10.10.10:8080", "unit80 10.10.10.20"},
          {"lan", "10.10.10.10:80", ""},
          {"lan", "10.10.10.10:23", "unit23 10.10.10.20"}}},
        {"MAC filter, to the unit and forwarded",
         [](qv::zel::service& s) {
             std::string const mac = lan0_mac();
             add(settings(s).mac_filters, [&](mac_filter& f) {
                 // Adds the MAC bit to whatever a new entry already has in present, where the
                 // other rows assign the whole mask.
                 f.match.present |= MATCH_SOURCE_MAC;
                 f.match.source_mac = mac;
                 f.to_unit = mac_filter::drop;
                 f.forwarded = mac_filter::drop;
             });
         },
         {{"lan", "10.10.10.10:23", ""}, {"lan", "192.0.2.2:7000", ""}}},
        {"custom filter drop",
         [](qv::zel::service& s) {
             // Port 7001 has no matching entry and must still pass, masqueraded as usual.
             add(settings(s).custom_filters, [](custom_filter& f) {
                 f.match.present = MATCH_PROTOCOL | MATCH_DESTINATION_PORT;
                 f.match.protocol = PROTOCOL_TCP;
                 f.match.destination_port = 7000;
                 f.action = 1;
             });
         },
         {{"lan", "192.0.2.2:7000", ""}, {"lan", "192.0.2.2:7001", "wan7001 192.0.2.1"}}},
        {"source NAT",
         [](qv::zel::service& s) {
             sh("ip addr add 192.0.2.77/24 dev eth1");
             add(settings(s).custom_nats, [](custom_nat& n) {
                 n.match.present = MATCH_OUTPUT_INTERFACE | MATCH_SOURCE_ADDRESS;
                 n.match.output_interface = ifc::WAN_PORT;
                 n.match.source = address(lan_host);
                 n.target = address("192.0.2.77");
             });
         },
         {{"lan", "192.0.2.2:7000", "wan7000 192.0.2.77"}}},
        {"destination NAT",
         [](qv::zel::service& s) { destination_nat(s, false); },
         {{"wan", "192.0.2.1:7200", "lan7000 192.0.2.2"},
          {"wan", "10.10.10.20:7000", "lan7000 192.0.2.2"}}},
        {"destination NAT, dropping direct traffic",
         [](qv::zel::service& s) { destination_nat(s, true); },
         {{"wan", "192.0.2.1:7200", "lan7000 192.0.2.2"}, {"wan", "10.10.10.20:7000", ""}}},
        {"one-to-one NAT",
         [](qv::zel::service& s) {
             // Owned by the unit for the same ARP reason. One entry is tested in both directions:
             // connections to .60 reach the LAN host, and the host's own connections leave as .60.
             sh("ip addr add 192.0.2.60/24 dev eth1");
             add(settings(s).custom_nats, [](custom_nat& n) {
                 n.action = custom_nat::ONE_TO_ONE;
                 n.match.present = MATCH_INPUT_INTERFACE | MATCH_DESTINATION_ADDRESS;
                 n.match.input_interface = ifc::WAN_PORT;
                 n.match.destination = address("192.0.2.60");
                 n.target = address(lan_host);
             });
             // The NAT entry only translates; the inbound probe also needs this filter entry to be
             // forwarded.
             forward_to_lan_host(s, 7000);
         },
         {{"wan", "192.0.2.60:7000", "lan7000 192.0.2.2"},
          {"lan", "192.0.2.2:7000", "wan7000 192.0.2.60"}}},
    };

    for (auto const& r : rows) {
        SCOPED_TRACE(r.feature);
        reset_ports();
        // An ASSERT failing in this lambda ends only the current row; the loop goes on to the
        // next.
        with_service({wan_board}, [&r](qv::zel::service& s) {
            auto& m = s.get_arena().interface_registry;
            auto& fw = s.get_arena().firewall;
            s.get_arena().config.get("iface-WAN")->set(wan_static);
            s.read_config();
            fw.start();
            m.set_configuration(true);
            ASSERT_TRUE(eventually([&] {
                // check() is called before the mutex is taken, and the states are then read under
                // it.
                m.check();
                lum::os::mutex_guard g(m.mutex());
                return m.find_interface(ifc::LAN)->state == ifc::UP &&
                       m.find_interface(ifc::WAN_PORT)->state == ifc::UP;
            }));
            r.configure(s);
            // The settings were stored after start(), so this reload is what puts them into the
            // rules; the probes have to follow it.
            fw.execute_firewall_rules();
            for (auto const& p : r.probes)
                EXPECT_EQ(answer(p.from, p.to), p.answer) << r.feature << ": " << p.from << " to " << p.to;
        });
    }
}
