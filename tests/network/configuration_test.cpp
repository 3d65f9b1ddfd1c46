// Applying the settings, on the device's ports: for each case the exact
// commands and exit codes the spawner ran, then what the kernel holds
// (ip -o link, ip -4 -o addr, ip route), the LAN port's power on the
// simulated board, and the files of the DHCP client.
#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

#include "lum/platform/hardware_sim.h"
#include "network/support.h"
#include "qvhw/ks8695.h"
#include "support/checks.h"

using namespace qv::zel::interface;
using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::captured_output;
using lum::test::eventually;
using lum::test::read_file;
namespace board = lum::platform::hardware::sim;

namespace {

constexpr std::uint32_t lan_ports_powered_down = 0x100010;   // both of the LAN's switch ports

std::uint32_t lan_power_bits() {
    return board::register_value(qvhw::ks8695::switch_power_b_register) & lan_ports_powered_down;
}

// One case: the entries as they stand, set_configuration(force), what ran
// (each command's exit code 0 unless listed otherwise), and what is true
// afterwards.
struct row {
    int line;
    char const* board;                           // factory data, or null
    std::function<void(manager&)> setup;         // entries' settings
    bool force;
    std::vector<std::string> commands;
    std::function<void(manager&)> after;
    char const* printed = "";                    // the start of what was printed
};

void run_row(row const& r) {
    SCOPED_TRACE(r.line);
    reset_ports();
    sh("ip link set eth0 address 02:00:5e:10:00:01; ip link set lo mtu 65536;"
       " ip addr flush dev lo; ip addr add 127.0.0.1/8 dev lo");
    lum::test::network::service_options options;
    if (r.board)
        options.factory_data = r.board;
    with_service(options, [&](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        manager& m = s.get_arena().interface_registry;
        // the carrier of the ports is there before the case
        ASSERT_TRUE(eventually([] { return has(output("ip -o link show eth0"), "LOWER_UP"); }));
        r.setup(m);
        captured_output out;
        m.set_configuration(r.force);
        EXPECT_EQ(commands.commands(), r.commands);
        ASSERT_TRUE(eventually([&] {
            auto runs = commands.runs();
            for (auto const& run : runs)
                if (run.status < 0)
                    return false;
            return true;
        }));
        for (auto const& run : commands.runs())
            EXPECT_EQ(run.status, 0) << run.command;
        EXPECT_EQ(out.text().substr(0, std::string(r.printed).size()), r.printed) << out.text();
        r.after(m);
    });
}

// Only the entries a case names take part.
void only(manager& m, std::initializer_list<int> ids) {
    lum::os::mutex_guard g(m.mutex());
    for (auto& [id, e] : m.get_data())
        e->active = std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

TEST(Configuration, LoopbackCases) {
    row const rows[] = {
        // off, forced: flushed, up, only the 127.0.0.1 alias
        {__LINE__, nullptr, [](manager& m) { only(m, {LOOPBACK}); }, true,
         {"/bin/ip addr flush dev lo", "/sbin/ifconfig lo up",
          "/sbin/ifconfig lo:1 127.0.0.1 netmask 255.0.0.0 up", "/sbin/ifconfig lo mtu 1500"},
         [](manager& m) {
             std::string const addresses = output("ip -4 -o addr show dev lo");
             EXPECT_TRUE(has(addresses, "inet 127.0.0.1/8 scope host lo:1")) << addresses;
             EXPECT_EQ(std::count(addresses.begin(), addresses.end(), '\n'), 1) << addresses;
             EXPECT_TRUE(has(output("ip -o link show lo"), "mtu 1500"));
             data* lo = m.find_interface(LOOPBACK);
             EXPECT_EQ(lo->applied_mode, MODE_OFF);
             EXPECT_EQ(lo->applied_mtu, 1500u);
             EXPECT_EQ(lo->state, UP);
         }},
        // off, applied off already, not forced: nothing
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LOOPBACK});
             m.find_interface(LOOPBACK)->applied_mtu = 1500;
         },
         false, {}, [](manager&) {}},
        // DHCP on the loopback: the assertion and nothing run
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LOOPBACK});
             data* lo = m.find_interface(LOOPBACK);
             lo->mode = MODE_DHCP;
             lo->applied_mtu = 1500;
         },
         true, {}, [](manager& m) { EXPECT_EQ(m.find_interface(LOOPBACK)->applied_mode, MODE_DHCP); },
         "ASSERT FAILED: \t../interface:"},
        // static: its address, then the alias
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LOOPBACK});
             data* lo = m.find_interface(LOOPBACK);
             lo->mode = MODE_STATIC;
             lo->address = address("10.255.0.1");
             lo->netmask = address("255.255.255.255");
             lo->mtu = 65536;
         },
         false,
         {"/bin/ip addr flush dev lo", "/sbin/ifconfig lo 10.255.0.1 netmask 255.255.255.255 up",
          "/sbin/ifconfig lo:1 127.0.0.1 netmask 255.0.0.0 up", "/sbin/ifconfig lo mtu 65536"},
         [](manager& m) {
             std::string const addresses = output("ip -4 -o addr show dev lo");
             EXPECT_TRUE(has(addresses, "inet 10.255.0.1/32 scope global lo")) << addresses;
             EXPECT_TRUE(has(addresses, "inet 127.0.0.1/8 scope host lo:1")) << addresses;
             data* lo = m.find_interface(LOOPBACK);
             EXPECT_EQ(lo->live_address, address("10.255.0.1"));
             // applied and matching: a second pass runs nothing
             spawner again;
             m.set_configuration(false);
             EXPECT_TRUE(again.runs().empty());
         }},
    };
    for (auto const& r : rows)
        run_row(r);
}

TEST(Configuration, LanAndWanPorts) {
    row const rows[] = {
        // the first start: the LAN's port powered and addressed
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LAN});
             board::set_register(qvhw::ks8695::switch_power_b_register, lan_ports_powered_down);
         },
         true,
         {"/sbin/ifconfig eth0 10.10.10.10 netmask 255.255.255.0", "/sbin/ifconfig eth0 mtu 1500"},
         [](manager& m) {
             EXPECT_TRUE(has(output("ip -4 -o addr show dev eth0"), "inet 10.10.10.10/24"));
             EXPECT_EQ(lan_power_bits(), 0u);
             EXPECT_EQ(m.find_interface(LAN)->applied_mode, MODE_STATIC);
             EXPECT_EQ(m.find_interface(LAN)->live_address, address("10.10.10.10"));
             EXPECT_EQ(sh("ip netns exec lan ip addr add 10.10.10.2/24 dev lan0 && "
                          "ip netns exec lan ping -q -c 1 -W 5 10.10.10.10 >/dev/null"),
                       0);
         }},
        // static and matching: only the MTU that changed
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LAN});
             sh("ip addr add 10.10.10.10/24 dev eth0");
             data* lan = m.find_interface(LAN);
             lan->applied_mode = MODE_STATIC;
             lan->applied_mtu = 1500;
             lan->mtu = 1400;
             ASSERT_TRUE(eventually([&] {
                 m.check();
                 return lan->state == UP;
             }));
         },
         false, {"/sbin/ifconfig eth0 mtu 1400"},
         [](manager&) { EXPECT_TRUE(has(output("ip -o link show eth0"), "mtu 1400")); }},
        // a forced MAC address
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LAN});
             m.find_interface(LAN)->configured_mac = {0x02, 0x00, 0x5e, 0xaa, 0xbb, 0xcc};
         },
         true,
         {"/sbin/ifconfig eth0 down", "/sbin/ifconfig eth0 hw ether 02:00:5e:aa:bb:cc",
          "/sbin/ifconfig eth0 10.10.10.10 netmask 255.255.255.0", "/sbin/ifconfig eth0 mtu 1500"},
         [](manager& m) {
             EXPECT_TRUE(has(output("ip link show eth0"), "link/ether 02:00:5e:aa:bb:cc"));
             EXPECT_EQ(m.find_interface(LAN)->live_mac,
                       (mac_address{0x02, 0x00, 0x5e, 0xaa, 0xbb, 0xcc}));
             spawner again;
             m.check_mac(m.find_interface(LAN));
             EXPECT_TRUE(again.runs().empty()) << "the device has it already";
         }},
        // off while up: down, and the LAN's port powered down
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LAN});
             m.find_interface(LAN)->mode = MODE_OFF;
             m.find_interface(LAN)->applied_mtu = 1500;
         },
         true, {"/sbin/ifconfig eth0 down"},
         [](manager& m) {
             EXPECT_FALSE(has(output("ip -o link show eth0"), ",UP"));
             EXPECT_EQ(lan_power_bits(), lan_ports_powered_down);
             EXPECT_EQ(m.find_interface(LAN)->state, DOWN);
         }},
        // a mode this firmware does not know: applied as it is, nothing run
        {__LINE__, nullptr,
         [](manager& m) {
             only(m, {LAN});
             m.find_interface(LAN)->mode = 3;
             m.find_interface(LAN)->applied_mtu = 1500;
         },
         true, {}, [](manager& m) { EXPECT_EQ(m.find_interface(LAN)->applied_mode, 3u); }},
        // static on the WAN port while a DHCP client runs: stopped first
        {__LINE__, "/etc/sim/boards/tavic-rev1-wan",
         [](manager& m) {
             only(m, {WAN_PORT});
             sh("sleep 600 & echo $! > /var/run/dhcpcd-eth1.pid");
             data* wan = m.find_interface(WAN_PORT);
             wan->mode = MODE_STATIC;
             wan->address = address("192.0.2.77");
             wan->netmask = address("255.255.255.0");
         },
         false,
         {"/sbin/ifconfig eth1 192.0.2.77 netmask 255.255.255.0", "/sbin/ifconfig eth1 mtu 1500"},
         [](manager&) {
             EXPECT_FALSE(exists("/var/run/dhcpcd-eth1.pid"));
             EXPECT_EQ(sh("pgrep -x sleep >/dev/null"), 1) << "the client was stopped";
             EXPECT_TRUE(has(output("ip -4 -o addr show dev eth1"), "inet 192.0.2.77/24"));
         }},
        // DHCP: the port cleared and taken down, the client's old files
        // gone, its up script written, the client started
        {__LINE__, "/etc/sim/boards/tavic-rev1-wan",
         [](manager& m) {
             only(m, {WAN_PORT});
             write_file("/etc/config/dhcpcd-eth1.info", "DNS=1.1.1.1\n");
             write_file("/etc/config/dhcpcd-eth1.cache", "old");
             sh("ip addr add 192.0.2.5/24 dev eth1");
             m.find_interface(WAN_PORT)->mode = MODE_DHCP;
         },
         true,
         {"/sbin/ifconfig eth1 0.0.0.0", "/sbin/ifconfig eth1 down",
          "/bin/dhcpcd -R -G -t 0 -c /tmp/dhcp-up.eth1 eth1 &", "/sbin/ifconfig eth1 mtu 1500"},
         [](manager& m) {
             EXPECT_FALSE(exists("/etc/config/dhcpcd-eth1.info"));
             EXPECT_FALSE(exists("/etc/config/dhcpcd-eth1.cache"));
             EXPECT_EQ(read_file("/tmp/dhcp-up.eth1"),
                       "#!/bin/sh\necho 1 > /tmp/ifev.eth1\nsh /etc/ip-up\n");
             EXPECT_EQ(mode_of("/tmp/dhcp-up.eth1"), 0700u);
             EXPECT_FALSE(has(output("ip -4 -o addr show dev eth1"), "192.0.2.5"));
             EXPECT_TRUE(eventually([] { return exists("/var/run/dhcpcd-eth1.pid"); }));
             EXPECT_TRUE(has(read_file(lum::test::sim_log_dir() + "/commands.log"),
                             "dhcpcd -R -G -t 0 -c /tmp/dhcp-up.eth1 eth1\n"));
             EXPECT_EQ(m.find_interface(WAN_PORT)->applied_mode, MODE_DHCP);
             // applied: a second pass leaves the running client alone
             spawner again;
             m.set_configuration(false);
             EXPECT_TRUE(again.runs().empty());
             sh("kill $(cat /var/run/dhcpcd-eth1.pid)");
         }},
    };
    for (auto const& r : rows)
        run_row(r);
}

// A point-to-point link configured by its owner: its peer, and a route to
// its network unless the netmask is a host's.
TEST(Configuration, PointToPointLink) {
    tun_device tun("tun8");
    ASSERT_TRUE(tun.ok());
    sh("ip link set tun8 up");
    for (char const* mask : {"255.255.255.0", "255.255.255.255"}) {
        bool const host = std::string(mask) == "255.255.255.255";
        std::vector<std::string> expected = {
            "/sbin/ifconfig tun8 10.88.0.1 dstaddr 10.88.0.2"};
        if (!host)
            expected.push_back("route add -net 10.88.0.0 netmask 255.255.255.0 dev tun8");
        expected.push_back("/sbin/ifconfig tun8 mtu 1400");
        sh("ip addr flush dev tun8; ip route flush dev tun8");
        run_row({__LINE__, nullptr,
                 [mask](manager& m) {
                     only(m, {});
                     data* e = m.register_interface(DSL_FIRST, "DSL", "tun8",
                                                    interface_class::wan, false);
                     e->owner_configured = true;
                     e->point_to_point = true;
                     e->mode = MODE_STATIC;
                     e->address = address("10.88.0.1");
                     e->gateway = address("10.88.0.2");
                     e->netmask = address(mask);
                     e->mtu = 1400;
                 },
                 false, expected,
                 [host](manager& m) {
                     data* e = m.find_interface(DSL_FIRST);
                     EXPECT_EQ(e->live_gateway, address("10.88.0.2"));
                     EXPECT_TRUE(has(output("ip -4 -o addr show dev tun8"),
                                     "inet 10.88.0.1 peer 10.88.0.2/32"));
                     EXPECT_EQ(has(output("ip route"), "10.88.0.0/24 dev tun8"), !host);
                 }});
    }
}

// Some of the registry's tools are named without their path ("route"):
// both the launcher's own shell and the spawner's find them.
TEST(Configuration, ToolsNamedWithoutTheirPath) {
    with_service([](qv::zel::service&) {
        char const* const tools = "route -n >/dev/null && brctl show >/dev/null && "
                                  "ifconfig lo >/dev/null";
        qv::zel::process direct;
        ASSERT_FALSE(qv::zel::_process_manager.load() &&
                     qv::zel::_process_manager.load()->connected());
        EXPECT_TRUE(direct.start(tools));
        EXPECT_EQ(direct.get_retval(), 0);
        spawner commands;
        ASSERT_TRUE(commands.ready());
        qv::zel::process spawned;
        EXPECT_TRUE(spawned.start(tools));
        ASSERT_EQ(commands.runs().size(), 1u);
        EXPECT_EQ(commands.runs()[0].status, 0);
    });
}
