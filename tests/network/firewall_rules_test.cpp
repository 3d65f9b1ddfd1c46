// The firewall's rule sets in the device, read back with iptables-save
// and compared with tests/network/golden/<fixture>.rules, every command
// through the device's spawner; then the reloads the monitor makes on the
// event road.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "network/firewall_fixtures.h"
#include "network/support.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/aggregate_interface.h"

using namespace qv::zel::firewall;
using namespace lum::test::network;
using namespace lum::test::firewall;
using lum::tcpip::address;
using lum::test::eventually;

namespace {

constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=0.0.0.0;t=1500";

// The device's rule set without iptables-save's comment lines and
// counters.
std::string rule_set() {
    std::istringstream in(output("iptables-save"));
    static std::regex const counters(" \\[[0-9]+:[0-9]+\\]$");
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#", 0) != 0)
            out += std::regex_replace(line, counters, "") + "\n";
    return out;
}

std::string golden(char const* fixture) {
    return lum::test::read_file(lum::test::source_dir() + "/tests/network/golden/" + fixture +
                                ".rules");
}

bool up_with_address(ifc::manager& m, int id) {
    m.check();
    lum::os::mutex_guard g(m.mutex());
    ifc::data const* e = m.find_interface(id);
    return e && e->state == ifc::UP && e->live_address.is_valid_and_nonzero();
}

// The firewall's start as the service makes it, the interfaces' settings
// applied as the step after it does, then the reload their events bring
// (here on this thread: the monitor stays idle, so nothing reloads while
// the rule set is read).  `ready` says when the interfaces are as the
// fixture wants them.
void start_and_reload(qv::zel::service& s, std::function<bool(ifc::manager&)> ready) {
    auto& m = s.get_arena().interface_registry;
    auto& fw = s.get_arena().firewall;
    fw.start();
    m.set_configuration(true);
    ASSERT_TRUE(eventually([&] { return ready(m); }));
    fw.execute_firewall_rules();
}

// Every command of the firewall ran to exit code 0; none loads a module.
void expect_commands_succeeded(spawner const& commands) {
    int firewall = 0;
    for (auto const& run : commands.runs()) {
        EXPECT_EQ(run.command.find("modprobe"), std::string::npos) << run.command;
        if (!firewall_command(run.command))
            continue;
        ++firewall;
        EXPECT_EQ(run.status, 0) << run.command;
    }
    EXPECT_GT(firewall, 0);
}

void expect_golden(char const* fixture) {
    std::string const expected = golden(fixture);
    ASSERT_FALSE(expected.empty()) << fixture;
    EXPECT_EQ(rule_set(), expected) << fixture;
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        sh("ip link del br0 2>/dev/null; ip link del mem0 2>/dev/null; true");
    }
};

}  // namespace

// A fresh unit with its LAN and WAN up.
TEST_F(Rules, AFreshUnit) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        s.read_config();
        start_and_reload(s, [](ifc::manager& m) {
            return up_with_address(m, ifc::LAN) && up_with_address(m, ifc::WAN_PORT);
        });
        expect_commands_succeeded(commands);
        expect_golden("fresh");
        EXPECT_EQ(commands.commands().front(), "sh /etc/iptables-gw-once");
        EXPECT_EQ(commands.commands().back(), "conntrack -F");
    });
}


// Every list kind with every match bit its chain takes, the web server on
// 8080 with access on (WAN and LAN), class 2 open, and a daemon's service
// access on the WAN and class 2.
TEST_F(Rules, EveryKindOfSetting) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& fw = s.get_arena().firewall;
        service_access daemon(s.get_arena().config, "Test");
        register_test_daemon(fw, daemon);
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        s.read_config();
        ASSERT_EQ(every_kind_of_setting(fw, daemon), 0) << "entries refused";

        start_and_reload(s, [](ifc::manager& m) {
            return up_with_address(m, ifc::LAN) && up_with_address(m, ifc::WAN_PORT);
        });
        expect_commands_succeeded(commands);
        expect_golden("every-kind");
    });
}

// Two members of one aggregate, each with further addresses, and a port
// forward on it: one interface tag for the pattern, an own-address tag and
// a forward for every address of each active member.
TEST_F(Rules, AnAggregate) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& m = s.get_arena().interface_registry;
        ifc::aggregate_interface group;
        group.name = "Any Test";
        group.pattern = "tst+";
        group.id = ifc::IPSEC_FIRST;
        struct member {
            int id;
            char const* address;
            std::vector<char const*> further;
        };
        member const members[] = {
            {ifc::IPSEC_FIRST, "172.16.1.1", {"172.16.1.2"}},
            {ifc::IPSEC_FIRST + 4, "172.16.2.1", {"0.0.0.0", "172.16.2.2", "172.16.2.3"}},
        };
        for (auto const& t : members) {
            ifc::data* e = m.register_interface(t.id, "Test", "tst+", ifc::interface_class::vpn, false);
            lum::os::mutex_guard g(e->lock);
            e->externally_managed = true;
            e->aggregate = &group;
            e->state = ifc::UP;
            e->live_address = address(t.address);
            for (char const* a : t.further)
                e->further_addresses.push_back(address(a));
            group.members.push_back(e);
        }
        auto& d = s.get_arena().firewall.get_data();
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        s.read_config();
        ASSERT_EQ(add_entry(d.port_forwards, [](port_forward& f) {
                      f.match.present =
                          MATCH_INPUT_INTERFACE | MATCH_PROTOCOL | MATCH_DESTINATION_PORT;
                      f.match.input_interface = ifc::IPSEC_FIRST + 4;
                      f.match.protocol = PROTOCOL_TCP;
                      f.match.destination_port = 8022;
                      f.target = address("10.10.10.20");
                      f.target_port = 22;
                  }),
                  0);
        start_and_reload(s, [](ifc::manager& r) {
            return up_with_address(r, ifc::LAN) && up_with_address(r, ifc::WAN_PORT);
        });
        expect_commands_succeeded(commands);
        expect_golden("aggregate");
        // the forward keeps the address it served last, as stored
        lum::os::mutex_guard g(d.port_forwards.mutex());
        EXPECT_EQ(d.port_forwards[0]->match.destination, address("172.16.2.3"));
        EXPECT_TRUE(d.port_forwards[0]->match.has(MATCH_DESTINATION_ADDRESS));
        m.delete_interface(ifc::IPSEC_FIRST);
        m.delete_interface(ifc::IPSEC_FIRST + 4);
    });
}

// The LAN bridged: the rules name br0.
TEST_F(Rules, TheLanBridged) {
    ASSERT_EQ(sh("ip link add mem0 type veth peer name mem1 && ip link set mem1 up"), 0);
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        s.read_config();
        ASSERT_TRUE(s.bridge_to_lan("mem0", true));
        s.setup_lan_bridge();
        ASSERT_EQ(s.get_arena().interface_registry.find_interface(ifc::LAN)->device_name, "br0");
        start_and_reload(s, [](ifc::manager& m) {
            return up_with_address(m, ifc::LAN) && up_with_address(m, ifc::WAN_PORT);
        });
        expect_commands_succeeded(commands);
        expect_golden("bridged");
    });
    sh("ip link del br0; ip link del mem0");
}

// Custom NAT to the WAN's address while the WAN is down makes no rule.
TEST_F(Rules, CustomNatOnAWanThatIsDown) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        in_peer("wan", "ip link set wan0 down");
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        s.read_config();
        ASSERT_EQ(add_entry(s.get_arena().firewall.get_data().custom_nats,
                            [](custom_nat& n) {
                                n.match.present = MATCH_OUTPUT_INTERFACE;
                                n.match.output_interface = ifc::WAN_PORT;
                                n.target_interface = ifc::WAN_PORT;
                            }),
                  0);
        start_and_reload(s, [](ifc::manager& m) {
            m.check();
            lum::os::mutex_guard g(m.mutex());
            return up_with_address(m, ifc::LAN) &&
                   m.find_interface(ifc::WAN_PORT)->live_address == address("192.0.2.1");
        });
        EXPECT_EQ(s.get_arena().interface_registry.find_interface(ifc::WAN_PORT)->state, ifc::DOWN);
        expect_commands_succeeded(commands);
        expect_golden("wan-down");
    });
}

// On the event road: an interface event (the peer's end pulled down) and a
// reload request each bring one reload; a WAN that goes down loses its
// tags and its masquerading.
TEST_F(Rules, ReloadsOnTheEventRoad) {
    with_service({wan_board}, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& fw = s.get_arena().firewall;
        auto& m = s.get_arena().interface_registry;
        s.get_arena().config.get("iface-WAN")->set(wan_static);
        lum::test::start_service(s);
        auto rules_have = [](char const* rule) { return has(rule_set(), rule); };
        char const* const wan_tag = "-A extredm -d 192.0.2.1/32 -i eth1 -j MARK --set-xmark 0x505/0xffffffff";
        char const* const masquerade = "-A POSTROUTING -o eth1 -j MASQUERADE";
        // the start's reload, then the one of the interfaces' first events
        ASSERT_TRUE(eventually(
            [&] {
                return m.queued() == 0 && up_with_address(m, ifc::WAN_PORT) && fw.reloads() >= 2 &&
                       !fw.reloading() && rules_have(wan_tag) && rules_have(masquerade);
            },
            60000))
            << rule_set();
        // the reload with the WAN's address is done and no event waits: the
        // count stays until something happens
        unsigned const settled = fw.reloads();

        in_peer("wan", "ip link set wan0 down");
        ASSERT_TRUE(eventually([&] { return fw.reloads() == settled + 1; }, 60000));
        ASSERT_TRUE(eventually([&] { return !rules_have(wan_tag) && !rules_have(masquerade); }));

        s.request_firewall_reload();
        ASSERT_TRUE(eventually([&] { return fw.reloads() == settled + 2; }, 60000));
        EXPECT_EQ(m.queued(), 0u);
        in_peer("wan", "ip link set wan0 up");
        ASSERT_TRUE(eventually([&] { return fw.reloads() == settled + 3; }, 60000));
        EXPECT_TRUE(eventually([&] { return rules_have(wan_tag) && rules_have(masquerade); }));
        expect_commands_succeeded(commands);
    });
}
