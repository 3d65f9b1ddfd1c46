// Evaluation against the kernel, on the device's ports (eth0 with lan0 in
// "lan"), a tun device held open here and a second veth pair as a lower
// device: one row per event bit, the marker files, the first evaluation,
// and the counters against ip -s link after pings from "lan".
#include <gtest/gtest.h>


#include <functional>
#include <list>
#include <sstream>

#include "network/support.h"

using namespace qv::zel::interface;
using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::eventually;

namespace {

manager& registry(qv::zel::service& s) { return s.get_arena().interface_registry; }

// The events queued for one entry since the last pop, ORed.
std::uint32_t events_of(manager& m, data const* entry) {
    std::list<event_record> events;
    m.pop_events(events);
    std::uint32_t bits = 0;
    for (auto const& r : events)
        if (r.entry == entry)
            bits |= r.events;
    return bits;
}

// "RX: bytes packets ... TX: bytes packets" of ip -s link for the device.
struct link_counters {
    unsigned long long rx_bytes = 0, rx_packets = 0, tx_bytes = 0, tx_packets = 0;
    bool operator==(link_counters const& o) const {
        return rx_bytes == o.rx_bytes && rx_packets == o.rx_packets && tx_bytes == o.tx_bytes &&
               tx_packets == o.tx_packets;
    }
};

link_counters ip_statistics(char const* device) {
    std::istringstream text(output(std::string("ip -s link show dev ") + device));
    link_counters c;
    std::string line;
    while (std::getline(text, line)) {
        bool const rx = line.find("RX:") != std::string::npos;
        bool const tx = line.find("TX:") != std::string::npos;
        if (!rx && !tx)
            continue;
        std::string numbers;
        std::getline(text, numbers);
        std::istringstream n(numbers);
        (rx ? n >> c.rx_bytes >> c.rx_packets : n >> c.tx_bytes >> c.tx_packets);
    }
    return c;
}

class Evaluation : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        sh("ip link del low0 2>/dev/null; ip link del tun7 2>/dev/null; true");
    }
};

}  // namespace

// The first evaluation of an up, addressed port reports S A M; each
// change after it the one bit it makes.
TEST_F(Evaluation, OneRowPerBit) {
    ASSERT_EQ(sh("ip addr add 10.10.10.10/24 dev eth0"), 0);
    ASSERT_TRUE(eventually([] { return output("ip -o link show eth0").find("LOWER_UP") != std::string::npos; }));
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* lan = m.find_interface(LAN);
        m.check();
        EXPECT_EQ(events_of(m, lan), EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK);
        EXPECT_EQ(lan->state, UP);
        EXPECT_EQ(lan->live_address, address("10.10.10.10"));
        EXPECT_EQ(lan->live_netmask, address("255.255.255.0"));
        EXPECT_EQ(lan->live_mac, (mac_address{0x02, 0x00, 0x5e, 0x10, 0x00, 0x01}));
        m.check();
        EXPECT_EQ(events_of(m, lan), 0u) << "nothing changed, nothing queued";

        struct row {
            int line;
            std::function<void()> change;
            std::uint32_t events;
            std::uint32_t state;
        } const rows[] = {
            {__LINE__, [] { in_peer("lan", "ip link set lan0 down"); }, EVENT_STATE, DOWN},
            {__LINE__, [] { in_peer("lan", "ip link set lan0 up"); }, EVENT_STATE, UP},
            {__LINE__, [] { sh("ip addr flush dev eth0; ip addr add 10.10.10.11/24 dev eth0"); },
             EVENT_ADDRESS, UP},
            {__LINE__, [] { sh("ip addr flush dev eth0; ip addr add 10.10.10.11/16 dev eth0"); },
             EVENT_NETMASK, UP},
            {__LINE__, [] { sh("ip link set eth0 down"); }, EVENT_STATE, DOWN},
            {__LINE__, [] { sh("ip link set eth0 up"); }, EVENT_STATE, UP},
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            r.change();
            // a carrier change reaches the flags after a moment
            std::uint32_t got = 0;
            ASSERT_TRUE(eventually([&] {
                m.check();
                got |= events_of(m, lan);
                return got != 0;
            }));
            EXPECT_EQ(got, r.events);
            EXPECT_EQ(lan->state, r.state);
        }
        EXPECT_EQ(lan->live_netmask, address("255.255.0.0"));
    });
}

// A point-to-point device: its peer is the live gateway (bit 8).
TEST_F(Evaluation, PointToPointPeer) {
    tun_device tun("tun7");
    ASSERT_TRUE(tun.ok());
    ASSERT_EQ(sh("ip addr add 10.77.0.1 peer 10.77.0.2 dev tun7 && ip link set tun7 up"), 0);
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* ssl = m.register_interface(SSL_VPN, "SSL VPN", "tun7", interface_class::vpn, false);
        m.check();
        EXPECT_EQ(events_of(m, ssl), EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK | EVENT_GATEWAY);
        EXPECT_TRUE(output("ip -o link show tun7").find("POINTOPOINT") != std::string::npos);
        EXPECT_EQ(ssl->live_address, address("10.77.0.1"));
        EXPECT_EQ(ssl->live_gateway, address("10.77.0.2"));
        EXPECT_EQ(ssl->live_netmask, address("255.255.255.255"));
        ASSERT_EQ(sh("ip addr flush dev tun7; ip addr add 10.77.0.1 peer 10.77.0.9 dev tun7"), 0);
        m.check();
        EXPECT_EQ(events_of(m, ssl), EVENT_GATEWAY);
        EXPECT_EQ(ssl->live_gateway, address("10.77.0.9"));
    });
}

// A static entry whose configured gateway changes while it is up: bit 8,
// and no command runs.
TEST_F(Evaluation, StaticGatewayChangedWhileUp) {
    ASSERT_EQ(sh("ip addr add 10.10.10.10/24 dev eth0"), 0);
    with_service([](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        manager& m = registry(s);
        data* lan = m.find_interface(LAN);
        lan->applied_mode = MODE_STATIC;
        ASSERT_TRUE(eventually([&] {
            m.check();
            return lan->state == UP;
        }));
        EXPECT_EQ(lan->live_gateway, address("10.10.10.1")) << "the configured gateway";
        events_of(m, lan);
        lan->gateway = address("10.10.10.254");
        m.check();
        EXPECT_EQ(events_of(m, lan), EVENT_GATEWAY);
        EXPECT_EQ(lan->live_gateway, address("10.10.10.254"));
        m.check();
        EXPECT_EQ(events_of(m, lan), 0u);
        EXPECT_TRUE(commands.runs().empty());
    });
}

// A marker written while nothing else happens: 0x80 at the next check,
// and the marker is gone.
TEST_F(Evaluation, MarkerFile) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = registry(s);
        data* wan = m.find_interface(WAN_PORT);
        m.check();
        events_of(m, wan);
        write_file("/tmp/ifev.eth1", "1\n");
        m.check();
        EXPECT_EQ(events_of(m, wan), EVENT_EXTERNAL);
        EXPECT_FALSE(exists("/tmp/ifev.eth1"));
        m.check();
        EXPECT_EQ(events_of(m, wan), 0u);
        // the up script's marker and /etc/ip-up's wake-up
        m.prepare_signaler();
        m.build_dhcp_up_script(wan);
        ASSERT_EQ(sh("/tmp/dhcp-up.eth1"), 0);
        EXPECT_EQ(m.check_signaler(10000), 1);
        EXPECT_EQ(events_of(m, wan), EVENT_EXTERNAL);
        EXPECT_FALSE(exists("/tmp/ifev.eth1"));
    });
}

// The device beneath a link: its state once per change, its address and
// peer; without one nothing is reported of it.
TEST_F(Evaluation, LowerDevice) {
    ASSERT_EQ(sh("ip link add low0 type veth peer name low1 && ip addr add 10.66.0.1/30 dev low0"),
              0);
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* link = m.register_interface(SERIAL_PPP_FIRST, "Serial 1", "ppp30",
                                          interface_class::serial_ppp, false);
        m.check();
        EXPECT_EQ(events_of(m, link), EVENT_ADDRESS | EVENT_NETMASK) << "down, no lower device";
        EXPECT_EQ(link->lower_state, DOWN);

        link->lower_device_name = "low0";
        m.check();
        // its address; a device without a peer answers its own address
        // as the peer; its state is still down
        EXPECT_EQ(events_of(m, link), EVENT_ADDRESS | EVENT_GATEWAY);
        EXPECT_EQ(link->lower_address, address("10.66.0.1"));
        EXPECT_EQ(link->lower_gateway, address("10.66.0.1"));
        ASSERT_EQ(sh("ip link set low1 up && ip link set low0 up"), 0);
        std::uint32_t got = 0;
        ASSERT_TRUE(eventually([&] {
            m.check();
            got |= events_of(m, link);
            return link->lower_state == UP;
        }));
        EXPECT_EQ(got, EVENT_STATE);
        m.check();
        EXPECT_EQ(events_of(m, link), 0u) << "once per change";
        ASSERT_EQ(sh("ip link set low1 down"), 0);
        got = 0;
        ASSERT_TRUE(eventually([&] {
            m.check();
            got |= events_of(m, link);
            return link->lower_state == DOWN;
        }));
        EXPECT_EQ(got, EVENT_STATE);

        link->lower_device_name.clear();
        m.check();
        EXPECT_EQ(events_of(m, link), EVENT_ADDRESS | EVENT_GATEWAY);
        EXPECT_EQ(link->lower_address, address("0.0.0.0"));
    });
}

// The totals after a fixed count of pings from "lan" are what ip -s link
// shows for eth0.
TEST_F(Evaluation, CountersAgainstTheKernel) {
    // no IPv6 chatter on the link while it is counted
    ASSERT_EQ(sh("sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1 && "
                 "ip addr add 10.10.10.10/24 dev eth0"),
              0);
    ASSERT_EQ(in_peer("lan", "sysctl -qw net.ipv6.conf.lan0.disable_ipv6=1; "
                             "ip addr flush dev lan0; ip addr add 10.10.10.2/24 dev lan0"),
              0);
    ASSERT_EQ(in_peer("lan", "ping -q -c 5 -i 0.2 -W 5 10.10.10.10 >/dev/null"), 0);
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* lan = m.find_interface(LAN);
        ASSERT_TRUE(eventually([&] {
            m.check();
            return lan->state == UP;
        }));
        // what the kernel counts may still move (an ARP exchange): the
        // totals match a reading that did not change around them
        bool matched = false;
        for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
            link_counters const before = ip_statistics("eth0");
            EXPECT_EQ(m.find_and_update_interface("LAN", false), lan);
            link_counters const after = ip_statistics("eth0");
            link_counters const totals{lan->rx_bytes.total, lan->rx_packets.total,
                                       lan->tx_bytes.total, lan->tx_packets.total};
            matched = before == after && totals == after;
        }
        EXPECT_TRUE(matched);
        EXPECT_GE(lan->rx_packets.total, 5u);
        EXPECT_GE(lan->tx_packets.total, 5u);
    });
    sh("sysctl -qw net.ipv6.conf.eth0.disable_ipv6=0");
}
