// The DHCP server: dhcpd.conf from the stored settings (each one checked by
// Debian's dhcpd -t), the supervisor's decisions, and udhcpc in "lan"
// getting its static lease from the device's dhcpd.
#include <gtest/gtest.h>

#include "network/lan_support.h"
#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/services/generators.h"
#include "qv/zel/services/manager.h"

namespace lum::test::network {
namespace {

using qv::zel::services::manager;

// The LAN entry as the registry would have read it from eth0.
void lan_is(qv::zel::service& s, bool up) {
    auto* lan = s.get_arena().interface_registry.find_interface(qv::zel::interface::LAN);
    // 1 stands for up and 0 for down. The address and netmask are filled in either way, so a test
    // of a LAN that is down differs in the state alone.
    lan->state = up ? 1 : 0;
    lan->live_address = lum::tcpip::address("10.10.10.10");
    lan->live_netmask = lum::tcpip::address("255.255.255.0");
}

// Reads the records as the service's two passes do.
void read_records(qv::zel::service& s, std::string const& server,
                  std::vector<std::string> const& leases) {
    auto& config = s.get_arena().config;
    auto& lan = s.get_arena().lan_services;
    config.get("dhcp-server")->set(server.c_str());
    config.get("dhcp-server-lease-entries")->set(std::to_string(leases.size()).c_str());
    // The first pass runs with the server settings and the lease count stored. The lease records
    // are written after it and picked up by the second pass, so the two calls cannot be merged or
    // swapped.
    lan.update(false);
    for (std::size_t i = 0; i < leases.size(); ++i)
        config.get(("dhcp-server-lease-" + std::to_string(i)).c_str())->set(leases[i].c_str());
    lan.update(true);
}

constexpr char const* head_of_conf =
    "option subnet-mask 255.255.255.0;\n"
    "option broadcast-address 10.10.10.255;\n"
    "option routers 10.10.10.10;\n"
    "option domain-name-servers 10.10.10.10;\n";

std::string subnet_part(char const* range) {
    // The range is passed as first and last address with a space between. The empty line after the
    // brace belongs to the expected text, because the file is compared byte for byte.
    return std::string("subnet 10.10.10.0 netmask 255.255.255.0 {\n\nrange dynamic-bootp ") + range +
           ";\n}\n";
}

TEST(DhcpServer, SettingsToDhcpdConf) {
    // In the server record d and m are the default and maximum lease times in minutes, written to
    // the file in seconds: d=1440 gives 86400. A value of 0 becomes 216000 s, and a maximum below
    // the default is raised to it, so d=120 with m=60 gives 7200 twice.
    struct row {
        char const* what;
        std::string server;
        std::vector<std::string> leases;
        std::string domain;
        std::string conf;
    } const rows[] = {
        {"lease times of 0", "e=1;s=10.10.10.100;n=10.10.10.200;d=0;m=0", {}, "example.net",
         std::string("default-lease-time 216000;\nmax-lease-time 216000;\n") + head_of_conf +
             "option domain-name \"example.net\";\n" + subnet_part("10.10.10.100 10.10.10.200")},
        {"a maximum below the default", "e=1;s=10.10.10.100;n=10.10.10.200;d=120;m=60", {}, "",
         std::string("default-lease-time 7200;\nmax-lease-time 7200;\n") + head_of_conf +
             "option domain-name \"\";\n" + subnet_part("10.10.10.100 10.10.10.200")},
        {"leases 0 and 2 valid, 3 disabled", "e=1;s=10.10.10.100;n=10.10.10.200;d=1440;m=2880",
         {"v=1;e=1;l=printer;m=00:11:22:33:44:55;i=10.10.10.50", "v=1;e=1;l=cleared;m=00:11:22:33:44:56;i=10.10.10.51",
          "v=1;e=1;l=plc;m=0A:B:c:d:e:F;i=10.10.10.52", "v=1;e=0;l=off;m=00:11:22:33:44:59;i=10.10.10.59"},
         "lan",
         std::string("default-lease-time 86400;\nmax-lease-time 172800;\n") + head_of_conf +
             "option domain-name \"lan\";\n" + subnet_part("10.10.10.100 10.10.10.200") +
             "host fixed0 {\nhardware ethernet 00:11:22:33:44:55;\nfixed-address 10.10.10.50;\n}\n"
             "host fixed2 {\nhardware ethernet 0a:0b:0c:0d:0e:0f;\nfixed-address 10.10.10.52;\n}\n"},
        {"a domain with a quote and a backslash", "e=1;s=10.10.10.100;n=10.10.10.200;d=10;m=10", {},
         "a\"b\\c",
         std::string("default-lease-time 600;\nmax-lease-time 600;\n") + head_of_conf +
             "option domain-name \"a\\\"b\\\\c\";\n" + subnet_part("10.10.10.100 10.10.10.200")},
        {"a restored lease with a bad MAC and one with a bad address",
         "e=1;s=10.10.10.100;n=10.10.10.200;d=10;m=10",
         {"v=1;e=1;l=evil;m=00:11:22:33:44:55;}host x {;i=10.10.10.50", "v=1;e=1;l=a;m=00:11:22:33:44:57;i=0.0.0.0",
          "v=1;e=1;l=ok;m=00:11:22:33:44:58;i=10.10.10.58"},
         "",
         std::string("default-lease-time 600;\nmax-lease-time 600;\n") + head_of_conf +
             "option domain-name \"\";\n" + subnet_part("10.10.10.100 10.10.10.200") +
             "host fixed2 {\nhardware ethernet 00:11:22:33:44:58;\nfixed-address 10.10.10.58;\n}\n"},
    };
    for (auto const& r : rows) {
        with_service([&](qv::zel::service& s) {
            lan_is(s, true);
            // The domain ends up inside a quoted string in dhcpd.conf, so a quote or backslash in
            // it must be escaped or it would end the string early.
            s.get_datastore().domain_name = r.domain;
            read_records(s, r.server, r.leases);
            auto& lan = s.get_arena().lan_services;
            // The page cleared an entry since the read: it stays in the list
            // until the next save, and is not written.
            for (int i = 0; i < lan.dhcpd.leases.size(); ++i)
                if (lan.dhcpd.leases[i]->label == "cleared")
                    lan.dhcpd.leases[i]->valid = false;
            // Leases from an earlier configuration are planted so that the check below can tell an
            // emptied file from one that was empty already.
            write_file("/etc/config/dhcpd.leases", "lease stale {\n}\n");
            ASSERT_TRUE(lan.build_dhcpd_config()) << r.what;
            EXPECT_TRUE(lan.dhcpd.config_valid);
            EXPECT_EQ(r.conf, read_file("/etc/config/dhcpd.conf")) << r.what;
            EXPECT_EQ(0700, mode_of("/etc/config/dhcpd.conf"));
            EXPECT_EQ("", read_file("/etc/config/dhcpd.leases")) << "emptied";
            // With -t dhcpd only parses the file and serves nothing. Its output is kept in a file
            // so that a failure can show the parser's own message.
            EXPECT_EQ(0, sh("/bin/dhcpd -t -cf /etc/config/dhcpd.conf >/tmp/dhcpd-t.out 2>&1"))
                << r.what << "\n" << read_file("/tmp/dhcpd-t.out");
        });
    }
}

TEST(DhcpServer, ARangeOutsideTheLanSubnetIsRefused) {
    for (char const* server : {"e=1;s=10.10.11.100;n=10.10.10.200", "e=1;s=10.10.10.100;n=10.10.11.200",
                               "e=1;s=0.0.0.0;n=10.10.10.200", "e=1;s=10.10.10.100;n=none"}) {
        with_service([&](qv::zel::service& s) {
            lan_is(s, true);
            read_records(s, server, {});
            // A file left by an earlier test would hide the result: its absence afterwards shows
            // that a refused build writes nothing.
            std::remove("/etc/config/dhcpd.conf");
            auto& lan = s.get_arena().lan_services;
            EXPECT_FALSE(lan.build_dhcpd_config()) << server;
            EXPECT_FALSE(lan.dhcpd.config_valid);
            EXPECT_FALSE(exists("/etc/config/dhcpd.conf"));
        });
    }
}

TEST(DhcpServer, ALanEventWhileTheLanIsDownWaitsForTheLan) {
    with_service([](qv::zel::service& s) {
        auto& lan = s.get_arena().lan_services;
        recorded_control::book book;
        // From here on the commands land in the book as text and are not run. The control has to
        // be exchanged before the first check, which would otherwise start programs.
        lan.use_control(std::make_unique<recorded_control>(book));
        read_records(s, "e=1;s=10.10.10.100;n=10.10.10.200", {});
        lan_is(s, true);
        lan.check();
        // The pass may run other commands after starting the server, so the whole list is searched
        // when the last entry is not the start.
        EXPECT_TRUE(has(book.calls.back(), "run /bin/dhcpd eth0 &") || [&] {
            for (auto const& c : book.calls)
                if (c == "run /bin/dhcpd eth0 &")
                    return true;
            return false;
        }());
        auto* entry = lan.lan();
        lan_is(s, false);
        // The state is changed before the event is reported, so the service finds the LAN already
        // down when it handles the request.
        lan.interface_event(*entry, qv::zel::interface::EVENT_STATE);
        // Clearing here limits the counts below to the two passes made while the LAN is down.
        book.calls.clear();
        lan.check();
        lan.check();
        for (auto const& c : book.calls)
            EXPECT_FALSE(has(c, "dhcpd eth0")) << c;
        // Two passes were made but one kill is expected: the first stops the server, and the
        // second has nothing left to stop while the request keeps waiting.
        EXPECT_TRUE(std::count(book.calls.begin(), book.calls.end(), "kill /bin/dhcpd") == 1);
        EXPECT_FALSE(lan.dhcpd.server_running);
        lan_is(s, true);
        book.calls.clear();
        // No new event was reported after the LAN came back. The start in this pass therefore
        // comes from the request kept since the LAN went down.
        lan.check();
        EXPECT_EQ(1, std::count(book.calls.begin(), book.calls.end(), "run /bin/dhcpd eth0 &"));
        book.calls.clear();
        // A further pass with nothing changed must not start the server again, or clients would
        // lose it at each round of the supervisor.
        lan.check();
        EXPECT_EQ(0, std::count(book.calls.begin(), book.calls.end(), "run /bin/dhcpd eth0 &"))
            << "the request was taken";
        EXPECT_TRUE(lan.dhcpd.server_running);
        // The web pages' restart request restarts it once.
        lan.dhcpd.restart_request = true;
        book.calls.clear();
        lan.check();
        EXPECT_EQ(1, std::count(book.calls.begin(), book.calls.end(), "kill /bin/dhcpd"));
        // A restart is one kill and one start within the same pass.
        EXPECT_EQ(1, std::count(book.calls.begin(), book.calls.end(), "run /bin/dhcpd eth0 &"));
    });
}

// udhcpc in "lan" (own PID namespace); the address it was offered.
std::string lease_in_lan(std::string const& extra) {
    std::string const dir = "/run/sim/peers/udhcpc";
    std::filesystem::create_directories(dir);
    // udhcpc runs this script with the name of the event as its first argument and the address in
    // the variable ip. Only the bound event writes the file; the other events fall through to exit
    // 0.
    write_file(dir + "/script", "#!/bin/sh\n[ \"$1\" = bound ] && echo \"$ip\" > " + dir + "/bound\nexit 0\n");
    // Removing the old file keeps the address of an earlier call from being taken for a new lease.
    sh("chmod 755 " + dir + "/script; rm -f " + dir + "/bound");
    // With -q the client leaves once it has a lease and with -n it gives up when there is none,
    // after five requests one second apart. It stays in the foreground, so the script has finished
    // when the file is read.
    sh("ip netns exec lan unshare -fp --kill-child /sbin/udhcpc -i lan0 -f -q -n -t 5 -T 1 -A 1 -s " +
       dir + "/script " + extra + " >/dev/null 2>&1");
    return read_file(dir + "/bound");
}

TEST(DhcpServer, UdhcpcInLanGetsItsStaticLeaseAndTheTableShowsADynamicOne) {
    with_service([](qv::zel::service& s) {
        reset_ports();
        // lan_is fills in the registry entry alone, while a real dhcpd needs the address on eth0
        // itself to serve that subnet. The client's MAC is set to the one named in the lease
        // record.
        sh("ip addr add 10.10.10.10/24 dev eth0; ip -n lan link set lan0 address 02:00:00:00:00:21");
        lan_is(s, true);
        read_records(s, "e=1;s=10.10.10.100;n=10.10.10.100;d=10;m=10",
                     {"v=1;e=1;l=client;m=02:00:00:00:00:21;i=10.10.10.77"});
        auto& lan = s.get_arena().lan_services;
        lan.check();
        // The server is started in the background, so its process may appear some time after check
        // has returned.
        ASSERT_TRUE(eventually([] { return qv::zel::check_process("/bin/dhcpd") != 0; }));
        EXPECT_TRUE(has(read_file(commands_log()), "dhcpd eth0\n"));
        EXPECT_EQ("10.10.10.77\n", lease_in_lan(""));
        // Another client, from the dynamic range, with a host name that
        // would be markup in the page.
        sh("ip -n lan link set lan0 address 02:00:00:00:00:22");
        // The new MAC matches no host entry, which leaves the single address of the range. The
        // inner quotes keep the shell from treating the angle brackets and the ampersand as its
        // own syntax.
        EXPECT_EQ("10.10.10.100\n", lease_in_lan("-x hostname:'<b>pc&1'"));
        std::string rows;
        ASSERT_TRUE(eventually([&] {
            // The text is emptied before each try, so what is checked below comes from a single
            // reading of the lease file.
            rows.clear();
            qv::zel::services::parse_dhcp_leases_file(rows, "class=\"c\"");
            return !rows.empty();
        }));
        // Position 0 means the dynamic lease opens the table, although the static client was
        // served first. The host name must appear escaped, and the comparison stops at the next
        // cell, whose content is left open.
        EXPECT_EQ(0u, rows.find("<tr> <td class=\"c\">10.10.10.100 <td class=\"c\">02:00:00:00:00:22"
                                " <td class=\"c\">&lt;b&gt;pc&amp;1 <td class=\"c\">"))
            << rows;
        // Real processes were started here, and one left running would hold its port and disturb
        // later scenarios.
        qv::zel::kill_process("/bin/dhcpd", true, "test", false);
        qv::zel::kill_process("/bin/dnsmasq", true, "test", false);
    });
}

}  // namespace
}  // namespace lum::test::network
