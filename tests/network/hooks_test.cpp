// What the service reads and does through the interface registry, on the
// device's ports: the LAN lines and the reset switch's default address
// through the registry's view, the LAN bridge, and the "ifaces" command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "network/support.h"
#include "qv/zel/interface/registry_view.h"
#include "qv/zel/reset_button.h"

using namespace qv::zel::interface;
using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::eventually;
using lum::test::run_as;
using lum::test::service_output;

namespace {

// Sets up simulated ports, runs a service on them and compares three views of the same interfaces:
// the manager's entries, the kernel's state as ip prints it, and the text the service writes.
// SetUp gives each test fresh ports, and with_service hands it a service to work on. Where the
// test has not called start_service it calls check() itself to bring the manager's entries up to
// date. Carrier and address changes take time to arrive, so they are polled with eventually rather
// than read once.
constexpr unsigned admin_uid = 201;
constexpr unsigned guest_uid = 200;

// Evaluates until the LAN is up (its carrier may take a moment).
void lan_up(manager& m) {
    // ASSERT_TRUE needs a function that returns void, so the result cannot be handed back. A
    // failure here ends lan_up only, and the calling test goes on with its next line.
    ASSERT_TRUE(eventually([&] {
        // The evaluation belongs inside the poll: each try refreshes the entry before its state is
        // read.
        m.check();
        return m.find_interface(LAN)->state == UP;
    }));
}

std::vector<std::string> lines(std::string const& text) {
    // getline drops the line end, so the strings compare without it. A last piece without a line
    // end still counts as a line, and empty text gives an empty vector.
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

std::vector<std::string> reset_lines(std::string const& text) {
    // Only lines that begin with the prefix are kept, in their order. Comparing the whole result
    // therefore also proves that no further line of this kind was printed, whatever else the
    // service wrote.
    std::vector<std::string> found;
    for (auto const& line : lines(text))
        if (line.rfind("RESET-BUTTON: ", 0) == 0)
            found.push_back(line);
    return found;
}

class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        // A run that broke off may have left these devices behind, and then adding mem0 would
        // fail. Deleting mem0 removes its veth peer mem1 too. The closing true makes their absence
        // no error.
        sh("ip link del br0 2>/dev/null; ip link del mem0 2>/dev/null; true");
    }
};

}  // namespace

// The view copies each entry: names, state, live and configured address.
TEST_F(Hooks, TheRegistrysView) {
    // The board file brings the third entry, WAN on eth1. Without it the registry holds just LAN
    // and Loopback, as the refusal for an unknown name in TheIfacesCommand shows.
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = s.get_arena().interface_registry;
        // start_service is not called in this test, so the live address has to be put on the port
        // by hand.
        sh("ip addr add 10.10.10.10/24 dev eth0");
        lan_up(m);
        auto const all = s.get_arena().interfaces->registered();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].id, LAN);
        EXPECT_EQ(all[0].name, "LAN");
        EXPECT_EQ(all[0].device, "eth0");
        EXPECT_TRUE(all[0].enabled);
        EXPECT_TRUE(all[0].up);
        EXPECT_EQ(all[0].address, 0x0A0A0A0Au);
        EXPECT_EQ(all[0].netmask, 0xFFFFFF00u);
        EXPECT_EQ(all[0].configured_address, 0x0A0A0A0Au);
        EXPECT_EQ(all[1].id, LOOPBACK);
        EXPECT_EQ(all[2].name, "WAN");
        EXPECT_EQ(all[2].device, "eth1");

        std::string text;
        s.iface_status_as_string(text, false, true);
        EXPECT_EQ(text, "LAN: Up (10.10.10.10)\n");
        // The view must show the switch at once, with no check() in between. The LAN is enabled
        // again afterwards so that the Down below comes from the lost carrier alone.
        m.set_active(LAN, false);
        EXPECT_FALSE(s.get_arena().interfaces->lan()->enabled);
        m.set_active(LAN, true);
        in_peer("lan", "ip link set lan0 down");
        ASSERT_TRUE(eventually([&] {
            m.check();
            return m.find_interface(LAN)->state == DOWN;
        }));
        // The string still holds the line from the first call, so the equality also shows that the
        // call replaces the text instead of appending to it.
        s.iface_status_as_string(text, false, false);
        EXPECT_EQ(text, "LAN:Down");
    });
}

// At start the LAN's configured address is printed and applied.
TEST_F(Hooks, TheLanAddressAtStart) {
    with_service([](qv::zel::service& s) {
        s.get_arena().config.get("iface-LAN")->set("m=1;d=1;i=10.10.20.1;n=255.255.255.0;t=1500");
        lum::test::start_service(s);
        EXPECT_NE(service_output().text().find("LAN IP address is 10.10.20.1\n"),
                  std::string::npos)
            << service_output().text();
        EXPECT_TRUE(has(output("ip -4 -o addr show dev eth0"), "inet 10.10.20.1/24"));
    });
}

// The reset switch's default address: interfaces in its network are
// taken down (their names one word each), the address added on eth0;
// the loopback, whose address is on its alias after the start's
// settings, has none and stays up; without an active LAN it is refused.
TEST_F(Hooks, TheResetSwitchsDefaultAddress) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = s.get_arena().interface_registry;
        sh("ip addr add 192.168.1.1/24 dev eth0 && ip addr add 10.10.10.77/24 dev eth1");
        // the loopback as the start leaves it: flushed, 127.0.0.1 on lo:1
        ASSERT_EQ(sh("ip addr flush dev lo && ip addr add 127.0.0.1/8 dev lo label lo:1"), 0);
        lan_up(m);
        // It is not enough that the kernel has the address: the manager's WAN entry must show it
        // before the action is triggered.
        ASSERT_TRUE(eventually([&] {
            m.check();
            return m.find_interface(WAN_PORT)->live_address == address("10.10.10.77");
        }));
        // Empties the captured output, so that the comparison below sees the lines of this trigger
        // alone.
        service_output().take();
        qv::zel::reset_button_action::default_ip_address{}.trigger(s.get_arena());
        EXPECT_EQ(reset_lines(service_output().take()),
                  (std::vector<std::string>{
                      "RESET-BUTTON: disabling 10.10.10.10 on interface WAN",
                      "RESET-BUTTON: /sbin/ifconfig 'eth1' down",
                      "RESET-BUTTON: /sbin/ifconfig eth0 add 10.10.10.10 netmask 255.255.255.0"}));
        // The comma matters: ip also prints the flag LOWER_UP, which a search for UP alone would
        // find.
        EXPECT_FALSE(has(output("ip -o link show eth1"), ",UP"));
        EXPECT_TRUE(has(output("ip -o link show lo"), ",UP"));
        EXPECT_EQ(m.find_interface(LOOPBACK)->live_address, address("0.0.0.0"));
        EXPECT_TRUE(has(output("ip -4 -o addr show dev eth0"), "inet 10.10.10.10/24"));

        // With the LAN inactive the refusal must be the only line, so no ifconfig command may be
        // reported before or after it.
        m.set_active(LAN, false);
        qv::zel::reset_button_action::default_ip_address{}.trigger(s.get_arena());
        EXPECT_EQ(reset_lines(service_output().take()),
                  std::vector<std::string>{
                      "RESET-BUTTON: Unable to set 10.10.10.10, LAN not enabled"});
    });
}

// Members make eth0 and themselves the bridge br0, which the LAN's
// settings then go to; without members eth0 is the LAN again.
TEST_F(Hooks, TheLanBridge) {
    // mem1 is the other end of the pair and is set up so that mem0 can get a carrier.
    ASSERT_EQ(sh("ip link add mem0 type veth peer name mem1 && ip link set mem1 up"), 0);
    ::unlink("/tmp/bridge-marker");
    with_service([](qv::zel::service& s) {
        manager& m = s.get_arena().interface_registry;
        lum::test::start_service(s);
        ASSERT_TRUE(eventually([] { return has(output("ip -4 -o addr show dev eth0"), "10.10.10.10/24"); }));
        // No member has been named yet, so this call must leave eth0 as the LAN and create no br0.
        s.setup_lan_bridge();
        EXPECT_EQ(output("ip link show br0 2>/dev/null"), "") << "nothing changed";

        ASSERT_TRUE(s.bridge_to_lan("mem0", true));
        // The name is accepted although no such device exists. If it reached a shell unquoted, the
        // part after the semicolon would create the marker file, which was removed beforehand.
        ASSERT_TRUE(s.bridge_to_lan("mem0;touch /tmp/bridge-marker", true));
        s.setup_lan_bridge();
        EXPECT_EQ(m.find_interface(LAN)->device_name, "br0");
        std::string const members = output("ip -o link show master br0");
        // A veth device is listed as name@peer. The blank and the @ make sure that the device
        // itself is meant and not a mention of it as another's peer.
        EXPECT_TRUE(has(members, " eth0@")) << members;
        EXPECT_TRUE(has(members, " mem0@")) << members;
        EXPECT_TRUE(has(output("ip -o link show eth0"), "PROMISC"));
        struct stat st;
        EXPECT_NE(::stat("/tmp/bridge-marker", &st), 0) << "a member's name ran a command";
        // the monitor re-applies the settings: the LAN's address on br0
        EXPECT_TRUE(eventually([] { return has(output("ip -4 -o addr show dev br0"), "inet 10.10.10.10/24"); }))
            << output("ip -4 -o addr");

        ASSERT_TRUE(s.bridge_to_lan("mem0", false));
        // Both names have to be withdrawn, the one without a device included, for the member list
        // to be empty and the bridge to go.
        ASSERT_TRUE(s.bridge_to_lan("mem0;touch /tmp/bridge-marker", false));
        s.setup_lan_bridge();
        EXPECT_EQ(m.find_interface(LAN)->device_name, "eth0");
        EXPECT_EQ(output("ip link show br0 2>/dev/null"), "");
        EXPECT_FALSE(has(output("ip -o link show eth0"), "PROMISC"));
        EXPECT_TRUE(eventually([] { return has(output("ip -4 -o addr show dev eth0"), "inet 10.10.10.10/24"); }))
            << output("ip -4 -o addr");
    });
}

// "ifaces": the status, the settings with -c, changes to one interface,
// and its refusals.
TEST_F(Hooks, TheIfacesCommand) {
    with_service([](qv::zel::service& s) {
        manager& m = s.get_arena().interface_registry;
        lum::test::start_service(s);
        lan_up(m);
        ASSERT_TRUE(eventually([&] { return m.find_interface(LAN)->live_address == address("10.10.10.10"); }));
        // Two pings from the LAN side put traffic on eth0 in both directions, so the byte counts
        // checked below cannot be zero.
        ASSERT_EQ(in_peer("lan", "ip addr add 10.10.10.2/24 dev lan0 && ping -q -c 2 -W 5 10.10.10.10 >/dev/null"), 0);

        auto status = lines(run_as(s, guest_uid, "ifaces"));
        // The title, the heading, LAN and Loopback make four lines; the assertion guards the
        // indexes up to 3.
        ASSERT_GE(status.size(), 4u);
        EXPECT_EQ(status[0], "Network Interface Status");
        EXPECT_EQ(status[1],
                  "Iface      Mode   State   IP Address      Netmask         Bytes Rx   Bytes Tx");
        // The columns before the counters are 11, 8, 7, 16 and 16 characters wide, 58 together.
        // The counters differ from run to run and are parsed from there on.
        EXPECT_EQ(status[2].substr(0, 58),
                  "LAN        static  up     10.10.10.10     255.255.255.0   ");
        std::istringstream counts(status[2].substr(58));
        unsigned long long rx = 0, tx = 0;
        counts >> rx >> tx;
        EXPECT_GT(rx, 0u) << status[2];
        EXPECT_GT(tx, 0u) << status[2];
        EXPECT_EQ(m.find_interface(LAN)->rx_bytes.total, rx) << "the totals just refreshed";
        EXPECT_EQ(status[3].substr(0, 31), "Loopback   off     up     0.0.0");

        // The name column is six wide here. Loopback has eight letters and pushes the rest of its
        // line two places to the right.
        EXPECT_EQ(run_as(s, guest_uid, "ifaces -c"),
                  "Network Interface Configuration\n"
                  "Iface  Mode   IP Address      Netmask\n"
                  "LAN    static 10.10.10.10     255.255.255.0   \n"
                  "Loopback off    0.0.0.0         255.255.255.0   \n");

        // a change takes effect in memory at once, and is shown
        std::string const changed =
            run_as(s, admin_uid, "ifaces -c LAN mode dhcp ip 10.10.30.1 netmask 255.255.0.0");
        // One command carries three changes, and -c makes it answer with the configuration instead
        // of the status.
        EXPECT_TRUE(has(changed, "LAN    dhcp   10.10.30.1      255.255.0.0     \n")) << changed;
        EXPECT_EQ(m.find_interface(LAN)->mode, MODE_DHCP);
        EXPECT_EQ(m.find_interface(LAN)->address, address("10.10.30.1"));
        // The LAN can also be given by its number. Only the mode is named, so the address set
        // before stays.
        EXPECT_TRUE(has(run_as(s, admin_uid, "ifaces 0 mode static"), "Network Interface Status"));
        EXPECT_EQ(m.find_interface(LAN)->mode, MODE_STATIC);

        // The answers are compared whole, so these texts must match the command's output letter
        // for letter.
        struct refusal {
            unsigned uid;
            char const* line;
            char const* said;
        } const refusals[] = {
            {admin_uid, "ifaces -x", "error: unknown option.\n"},
            {guest_uid, "ifaces LAN mode off", "error: Permission denied.\n"},
            {admin_uid, "ifaces Nothing",
             "error: no match for interface Nothing\n       valid intefaces are: LAN Loopback \n"},
            {admin_uid, "ifaces LAN mode", "error: mode needs a paramter.\n"},
            {admin_uid, "ifaces LAN mode auto", "error: valid modes are: off static dhcp\n"},
            {admin_uid, "ifaces LAN ip 0.0.0.0", "error: invalid IP address\n"},
            {admin_uid, "ifaces LAN ip router.example", "error: invalid IP address\n"},
            {admin_uid, "ifaces LAN netmask 255.255.255", "error: invalid netmask.\n"},
            {admin_uid, "ifaces LAN speed 100", "error: valid options are: mode ip netmask\n"},
        };
        for (auto const& r : refusals) {
            // Adds the command line to each failure message, since the rows share one expectation.
            SCOPED_TRACE(r.line);
            EXPECT_EQ(run_as(s, r.uid, r.line), r.said);
        }
        EXPECT_EQ(m.find_interface(LAN)->mode, MODE_STATIC) << "nothing changed by a refusal";
        // This is the address from the accepted change above; neither refused ip command replaced
        // it.
        EXPECT_EQ(m.find_interface(LAN)->address, address("10.10.30.1"));
    });
}
