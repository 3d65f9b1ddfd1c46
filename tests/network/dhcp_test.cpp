// The WAN port's DHCP client end to end against a real server: dnsmasq in
// the peer namespace "wan" (router, two name servers, a domain), with the
// daemon's monitor thread running; the resolver file and the firmware's
// own dnsmasq reading it on SIGHUP; the device's DHCP client, link-up
// script and dnsmasq configuration themselves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "daemon/log_support.h"
#include "network/support.h"
#include "qv/zel/log.h"

using namespace qv::zel::interface;
using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::eventually;
using lum::test::read_file;

namespace {

std::size_t count(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The DHCP server of "wan": 192.0.2.1 on wan0, leases from .100 on.
class wan_dhcp_server {
public:
    wan_dhcp_server()
        : server_("wan-dhcp", "wan",
                  {"/usr/sbin/dnsmasq", "--keep-in-foreground",
                   "--conf-file=/run/sim/peers/wan-dhcp/dnsmasq.conf"}) {}
    static void configure() {
        in_peer("wan", "ip addr flush dev wan0; ip addr add 192.0.2.1/24 dev wan0");
        std::string const dir = "/run/sim/peers/wan-dhcp";
        sh("mkdir -p " + dir + "; rm -f " + dir + "/*");
        write_file(dir + "/dnsmasq.conf",
                   "port=0\n"
                   "interface=wan0\n"
                   "bind-interfaces\n"
                   "dhcp-authoritative\n"
                   "no-ping\n"
                   "dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h\n"
                   "dhcp-option=option:router,192.0.2.1\n"
                   "dhcp-option=option:dns-server,192.0.2.53,192.0.2.54\n"
                   "dhcp-option=option:domain-name,wan.example\n"
                   "dhcp-leasefile=" + dir + "/leases\n"
                   "pid-file=" + dir + "/dnsmasq.pid\n"
                   "log-facility=" + dir + "/log\n"
                   "log-dhcp\n");
    }
    bool running() const {
        return sh("pgrep -f 'dnsmasq --keep-in-foreground --conf-file=/run/sim/peers/wan-dhcp' "
                  ">/dev/null") == 0;
    }
    std::string log() const { return read_file(server_.file("log")); }

private:
    int configured_ = (configure(), 0);
    peer server_;
};

// A DNS query to the device's relay, which makes a polling dnsmasq look
// at its resolver file.
void query_relay() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char const query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                   7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
    ::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

class Dhcp : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        sh("kill $(cat /var/run/dnsmasq.pid 2>/dev/null) 2>/dev/null; rm -f /var/run/dnsmasq.pid "
           "/etc/config/resolv.conf /tmp/dnsmasq.log");
    }
};

}  // namespace

// WAN in DHCP mode takes a lease; the gateway, both name servers and the
// domain reach its entry (the gateway as bit 8); the resolver file lists
// the daemon-wide settings, then the lease's; mode 0 stops the client.
TEST_F(Dhcp, LeaseFromTheWanServer) {
    wan_dhcp_server server;
    ASSERT_TRUE(eventually([&] { return server.running(); }));
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [&](qv::zel::service& s) {
        lum::test::datagram_receiver keeper("/tmp/monitor-log");
        spawner commands;
        ASSERT_TRUE(commands.ready());
        manager& m = s.get_arena().interface_registry;
        auto& settings = s.get_datastore();
        settings.nv_log_mask |= 1u << qv::zel::log::NET;
        settings.domain_name = "site.example";
        settings.name_server_1 = address("198.51.100.7");
        s.get_arena().config.get("iface-WAN")->set("m=2;d=1;t=1500");
        lum::test::start_service(s);

        std::string const expected =
            "search site.example\n"
            "nameserver 198.51.100.7\n"
            "search wan.example\n"
            "nameserver 192.0.2.53\n"
            "nameserver 192.0.2.54\n";
        EXPECT_TRUE(eventually([&] { return read_file("/etc/config/resolv.conf") == expected; },
                               60000))
            << read_file("/etc/config/resolv.conf") << server.log();
        EXPECT_EQ(mode_of("/etc/config/resolv.conf"), 0744u);
        data* wan = m.find_interface(WAN_PORT);
        {
            lum::os::mutex_guard g(m.mutex());
            EXPECT_EQ(wan->state, UP);
            std::uint32_t const leased = wan->live_address.get_host_address();
            EXPECT_GE(leased, 0xC0000264u);   // 192.0.2.100
            EXPECT_LE(leased, 0xC0000296u);   // 192.0.2.150
            EXPECT_EQ(wan->live_netmask, address("255.255.255.0"));
            EXPECT_EQ(wan->live_gateway, address("192.0.2.1"));
            EXPECT_EQ(wan->dns_servers[0], address("192.0.2.53"));
            EXPECT_EQ(wan->dns_servers[1], address("192.0.2.54"));
            EXPECT_EQ(wan->domain, "wan.example");
        }
        EXPECT_TRUE(has(output("ip -4 -o addr show dev eth1"), "inet 192.0.2.1"));
        EXPECT_FALSE(has(output("ip route"), "default")) << "the client sets no route";

        // the lease's event, with its gateway, in the non-volatile log
        bool gateway_logged = false;
        for (int i = 0; i < 40 && !gateway_logged; ++i)
            for (auto const& line : keeper.take(16, 250))
                gateway_logged |= has(line, "NET: interface WAN: events ") && has(line, "G ");
        EXPECT_TRUE(gateway_logged);
        EXPECT_TRUE(has(read_file(lum::test::sim_log_dir() + "/commands.log"), "ip-up \n"));

        // mode 0: the client is stopped through its pid file, the port taken down
        ASSERT_TRUE(exists("/var/run/dhcpcd-eth1.pid"));
        std::string const client = lum::test::network::output("cat /var/run/dhcpcd-eth1.pid");
        commands.forget();
        {
            lum::os::mutex_guard g(m.mutex());
            wan->mode = MODE_OFF;
        }
        s.request_interface_config_set();
        EXPECT_TRUE(eventually([] { return !exists("/var/run/dhcpcd-eth1.pid"); }));
        EXPECT_TRUE(eventually([] { return sh("pgrep -x udhcpc >/dev/null") != 0; }));
        EXPECT_TRUE(eventually([] { return !has(output("ip -o link show eth1"), ",UP"); }));
        // the registry's first command (the firewall reloads and the routes
        // follow on the events)
        std::vector<std::string> registrys;
        for (auto const& c : commands.commands())
            if (!firewall_command(c) && !routes_command(c))
                registrys.push_back(c);
        EXPECT_TRUE(has(registrys.empty() ? "" : registrys.front(), "/sbin/ifconfig eth1 down"));
        EXPECT_TRUE(server.running()) << "the firmware's kills never reach the peer";
    });
}

// The firmware's own dnsmasq (/etc/dnsmasq.conf: no polling) takes the
// resolver file's servers only when the registry signals it; an empty
// file is signalled too.
TEST_F(Dhcp, RelayReadsTheResolverFileOnItsSignal) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = s.get_arena().interface_registry;
        // The relay the LAN services of an earlier scenario's monitor
        // started (its start may still be on its way through the spawner)
        // holds the DNS port.
        ASSERT_TRUE(eventually([] {
            qv::zel::kill_process("/bin/dnsmasq", true, "test", false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return qv::zel::check_process("/bin/dnsmasq") == 0;
        }));
        write_file("/etc/config/resolv.conf", "nameserver 192.0.2.77\n");
        ASSERT_EQ(sh("/bin/dnsmasq -k --log-queries --log-facility=/tmp/dnsmasq.log &"), 0);
        ASSERT_TRUE(eventually([] {
            return qv::zel::check_process_by_pid_file("/var/run/dnsmasq.pid") != 0 &&
                   has(read_file("/tmp/dnsmasq.log"), "using nameserver 192.0.2.77#53");
        }));
        auto log = [] { return read_file("/tmp/dnsmasq.log"); };
        std::size_t const reads = count(log(), "read /etc/hosts");

        // written behind its back (a newer file) and asked for a name: a
        // polling relay would read it now
        write_file("/etc/config/resolv.conf", "nameserver 192.0.2.99\n");
        ASSERT_EQ(sh("touch -d @$(($(date +%s) + 60)) /etc/config/resolv.conf"), 0);
        query_relay();
        ASSERT_TRUE(eventually([&] { return has(log(), "query[A] example from 127.0.0.1"); }))
            << log();

        data* wan = m.find_interface(WAN_PORT);
        wan->state = UP;
        wan->dns_servers[0] = address("192.0.2.53");
        wan->dns_servers[1] = address("192.0.2.54");
        wan->domain = "wan.example";
        m.build_dns_servers();
        EXPECT_TRUE(eventually([&] { return has(log(), "using nameserver 192.0.2.54#53"); }))
            << log();
        EXPECT_TRUE(has(log(), "using nameserver 192.0.2.53#53"));
        EXPECT_FALSE(has(log(), "192.0.2.99")) << log();
        EXPECT_EQ(count(log(), "read /etc/hosts"), reads + 1);

        wan->state = DOWN;
        m.build_dns_servers();
        EXPECT_EQ(read_file("/etc/config/resolv.conf"), "");
        EXPECT_TRUE(eventually([&] { return count(log(), "read /etc/hosts") == reads + 2; }))
            << log();
        sh("kill $(cat /var/run/dnsmasq.pid)");
    });
}

// The device's DHCP client takes only the daemon's command line.
TEST_F(Dhcp, ClientRefusesOtherCommandLines) {
    char const* const refused[] = {
        "",
        "-R -G -t 5 -c /tmp/s eth1",
        "-G -R -t 0 -c /tmp/s eth1",
        "-R -G -t 0 -c /tmp/s",
        "-R -G -t 0 -c /tmp/s eth1 eth0",
        "-R -G -t 0 -x /tmp/s eth1",
        "-R -G -t 0 -c /tmp/s 'eth1;reboot'",
        "-R -G -t 0 -c /tmp/s -eth1",
        "-R -G -t 0 -c '' eth1",
    };
    for (char const* args : refused) {
        SCOPED_TRACE(args);
        std::string const out = output(std::string("/bin/dhcpcd ") + args + " 2>&1; echo rc=$?");
        EXPECT_TRUE(has(out, "dhcpcd: ")) << out;
        EXPECT_TRUE(has(out, "usage: dhcpcd -R -G -t 0 -c SCRIPT DEVICE")) << out;
        EXPECT_TRUE(has(out, "rc=2")) << out;
    }
    EXPECT_FALSE(exists("/var/run/dhcpcd-eth1.pid"));
    EXPECT_TRUE(has(read_file(lum::test::sim_log_dir() + "/commands.log"),
                    "dhcpcd -R -G -t 5 -c /tmp/s eth1\n"));
}

// /etc/ip-up records its call and sends one datagram to the event socket;
// the firmware's dnsmasq configuration passes dnsmasq's own check.
TEST_F(Dhcp, LinkUpScriptAndRelayConfiguration) {
    lum::test::datagram_receiver events("/tmp/ifaceev");
    ASSERT_TRUE(events.bound());
    EXPECT_EQ(sh("/etc/ip-up ppp30 /dev/ttyS1 115200 10.0.0.1 10.0.0.2"), 0);
    auto got = events.take(2, 500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "W");
    EXPECT_TRUE(has(read_file(lum::test::sim_log_dir() + "/commands.log"),
                    "ip-up ppp30 /dev/ttyS1 115200 10.0.0.1 10.0.0.2\n"));

    std::string const check = output("dnsmasq --test 2>&1; echo rc=$?");
    EXPECT_TRUE(has(check, "syntax check OK")) << check;
    EXPECT_TRUE(has(check, "rc=0")) << check;
    std::string const conf = read_file("/etc/dnsmasq.conf");
    for (char const* line : {"resolv-file=/etc/config/resolv.conf\n", "no-poll\n",
                             "pid-file=/var/run/dnsmasq.pid\n"})
        EXPECT_TRUE(has(conf, line)) << line;
    EXPECT_EQ(output("readlink /bin/dnsmasq"), "/usr/sbin/dnsmasq\n");
}
