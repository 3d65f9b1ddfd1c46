// Dynamic routing: the generated ripd.conf and the working copies, and
// the device's zebra and ripd (Debian's FRR) learning the route of an
// FRR ripd in "lan".
#include <gtest/gtest.h>

#include "network/lan_support.h"
#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/services/manager.h"

namespace lum::test::network {
namespace {

using qv::zel::interface::interface_class;

// The id must be registered already, as the result is dereferenced unchecked. The reference is to
// the registry's own entry, so setting its state here is what the LAN services see on their next
// build or check.
data& entry(qv::zel::service& s, int id) { return *s.get_arena().interface_registry.find_interface(id); }

// Stores the record and has the zebra settings take it over. It starts and stops no daemon; that
// happens in the check() or start() the test calls next.
void set_routing(qv::zel::service& s, char const* record) {
    s.get_arena().config.get("zebra-conf")->set(record);
    s.get_arena().lan_services.zebra.update();
}

// Stops what a scenario's checks started in the device.
void stop_daemons() {
    // All four are tried whatever the scenario ran, so a RIP-only test needs no list of its own.
    for (char const* d : {"zebra", "ripd", "bgpd", "ospfd"})
        qv::zel::kill_process_by_pid_file((std::string("/var/run/") + d + ".pid").c_str(), true);
    // Found by its program path and not through a pid file like the four above.
    qv::zel::kill_process("/bin/dnsmasq", true, "test", false);
}

// c is a mask of interface classes: 1 is the LAN, 2 the WAN, and 28 = 4 + 8 + 16 the three classes
// named at its row. v goes into the version line, and p=1 adds a passive-interface line for each
// network. With c=0 only the common head remains. The files are compared as whole text, so order
// and indentation count.
TEST(Routing, RipdConfForClassesAndPassive) {
    struct row {
        char const* record;
        char const* conf;
    } const rows[] = {
        {"e=1;v=2;c=1;p=0",
         "router rip\n  version 2\n  redistribute kernel\n  redistribute static\n  network eth0\n"
         "  interface eth0\n    no ip rip authentication mode\n"},
        {"e=1;v=1;c=3;p=1",
         "router rip\n  version 1\n  redistribute kernel\n  redistribute static\n  network eth0\n"
         "  network eth1\npassive-interface eth0\npassive-interface eth1\n"
         "  interface eth0\n    no ip rip authentication mode\n"
         "  interface eth1\n    no ip rip authentication mode\n"},
        {"e=1;v=2;c=28;p=0",   // VPN, serial PPP (never) and GRE
         "router rip\n  version 2\n  redistribute kernel\n  redistribute static\n  network tun3\n"
         "  network gre1\n  interface tun3\n    no ip rip authentication mode\n"
         "  interface gre1\n    no ip rip authentication mode\n"},
        {"e=1;v=2;c=0", "router rip\n  version 2\n  redistribute kernel\n  redistribute static\n"},
    };
    // Each row gets a service of its own, so registrations and states don't carry over from the
    // row before.
    for (auto const& r : rows) {
        with_service([&](qv::zel::service& s) {
            auto& registry = s.get_arena().interface_registry;
            // Interface 0, the LAN on eth0, is there already and only has its state set below.
            registry.register_interface(5, "WAN", "eth1", interface_class::wan, true);
            registry.register_interface(3, "SSL VPN", "tun3", interface_class::vpn, false);
            registry.register_interface(30, "Serial", "ppp30", interface_class::serial_ppp, false);
            registry.register_interface(15, "GRE 1", "gre1", interface_class::gre, false);
            registry.register_interface(16, "GRE 2", "gre2", interface_class::gre, false);
            // ppp30 is up and its class is in mask 28, yet it stays out of the file; gre2 has a
            // chosen class but is down and stays out too. So the rows test the class and the state
            // separately. The states must be set before the build.
            for (int id : {0, 5, 3, 30, 15})
                entry(s, id).state = 1;   // the loopback and GRE 2 stay down
            set_routing(s, r.record);
            auto& lan = s.get_arena().lan_services;
            // Writes the source under /etc/config and the working copy under /tmp/config. They
            // must be equal here, since the generated text holds no $name to substitute.
            lan.build_zebra_config("ripd.conf");
            EXPECT_EQ(r.conf, read_file("/etc/config/ripd.conf")) << r.record;
            EXPECT_EQ(r.conf, read_file("/tmp/config/ripd.conf")) << r.record;
            EXPECT_EQ(0700, mode_of("/tmp/config/ripd.conf"));
            // The real ripd parses the file without running. The grep drops its line about chown,
            // so any other output is a complaint about the generated text.
            EXPECT_EQ("", output("/bin/ripd --dryrun -f /tmp/config/ripd.conf 2>&1 | grep -v 'could chown'"))
                << r.record;
        });
    }
}

TEST(Routing, WorkingCopiesSubstituteNamesAndSayWhetherTheyChanged) {
    with_service([](qv::zel::service& s) {
        auto& lan = s.get_arena().lan_services;
        // Clears the previous copy, the working copy and the source, so the first build has
        // neither input nor anything to compare with. A file that is already gone is no error
        // here.
        std::remove("/tmp/config/zebra.conf.was");
        std::remove("/tmp/config/zebra.conf");
        std::remove("/etc/config/zebra.conf");
        EXPECT_TRUE(lan.build_zebra_config("zebra.conf")) << "nothing to compare with";
        EXPECT_EQ("", read_file("/tmp/config/zebra.conf")) << "a missing source gives an empty copy";
        EXPECT_EQ("", output("/bin/zebra --dryrun -f /tmp/config/zebra.conf 2>&1 | grep -v 'could chown\\|MPLS'"));
        // Covers three cases: a name that is known ($lan gives eth0, $Loopback gives lo), an
        // unknown one, which comes out in capitals without its $, and a last line without a
        // newline, which is left out of the copy.
        write_file("/etc/config/zebra.conf", "interface $lan\n description $nowhere_1 $Loopback\nno end");
        EXPECT_TRUE(lan.build_zebra_config("zebra.conf"));
        EXPECT_EQ("interface eth0\n description NOWHERE_1 lo\n", read_file("/tmp/config/zebra.conf"));
        // The result tells a caller whether a restart is needed, so building twice from the same
        // source must give false the second time.
        EXPECT_FALSE(lan.build_zebra_config("zebra.conf")) << "unchanged";
        EXPECT_EQ(read_file("/tmp/config/zebra.conf"), read_file("/tmp/config/zebra.conf.was"));
    });
}

TEST(Routing, AllOffStopsTheFourThroughTheirPidFiles) {
    with_service([](qv::zel::service& s) {
        auto& lan = s.get_arena().lan_services;
        // Collects the process calls as text, such as "pidkill /var/run/zebra.pid", so their order
        // can be compared.
        recorded_control::book book;
        lan.use_control(std::make_unique<recorded_control>(book));
        // Removed first, so that its absence after the check proves that no copy was built.
        std::remove("/tmp/config/zebra.conf.was");
        set_routing(s, "e=0;b=0;o=0");
        lan.check();
        // Only the kills by pid file are compared; other calls that check() makes are left aside.
        std::vector<std::string> kills;
        for (auto const& c : book.calls)
            if (c.rfind("pidkill ", 0) == 0)
                kills.push_back(c);
        EXPECT_EQ((std::vector<std::string>{"pidkill /var/run/zebra.pid", "pidkill /var/run/ripd.pid",
                                            "pidkill /var/run/bgpd.pid", "pidkill /var/run/ospfd.pid"}),
                  kills);
        EXPECT_FALSE(exists("/tmp/config/zebra.conf.was")) << "nothing regenerated";
        // BGP alone wants zebra and bgpd, started with their files.
        set_routing(s, "e=0;b=1;o=0");
        // Drops the first check's calls, so the list below is the second check's alone.
        book.calls.clear();
        lan.check();
        std::vector<std::string> routing;
        // Matches both kinds of line, the pidkill calls and the runs, which name their pid file
        // after -i. The expected order is zebra, ripd, bgpd, ospfd, each wanted daemon killed just
        // before it is started.
        for (auto const& c : book.calls)
            if (has(c, "pid"))
                routing.push_back(c);
        EXPECT_EQ((std::vector<std::string>{
                      "pidkill /var/run/zebra.pid",
                      "run /bin/zebra -d -f /tmp/config/zebra.conf -i /var/run/zebra.pid 2> /tmp/dyn-errors",
                      "pidkill /var/run/ripd.pid", "pidkill /var/run/bgpd.pid",
                      "run /bin/bgpd -d -f /tmp/config/bgpd.conf -i /var/run/bgpd.pid 2> /tmp/dyn-errors",
                      "pidkill /var/run/ospfd.pid"}),
                  routing);
    });
}

TEST(Routing, WithoutOspfdTheSuiteIsCutToRip) {
    with_service([](qv::zel::service& s) {
        auto& lan = s.get_arena().lan_services;
        set_routing(s, "e=1;a=1;b=1;o=1");
        // Points the check for the full suite at a program that isn't there. start() then returns
        // non-zero and clears the BGP, OSPF and user file settings, keeping RIP.
        lan.set_full_suite_program("/bin/ospfd-hidden");
        EXPECT_NE(0, lan.start());
        EXPECT_TRUE(lan.zebra.rip_enabled);
        EXPECT_FALSE(lan.zebra.bgp_enabled);
        EXPECT_FALSE(lan.zebra.ospf_enabled);
        EXPECT_FALSE(lan.zebra.user_files);
        EXPECT_FALSE(lan.zebra.full_suite);
        // The record must be applied again, because the failed start changed the settings in
        // place.
        set_routing(s, "e=1;a=1;b=1;o=1");
        lan.set_full_suite_program("/bin/ospfd");
        EXPECT_EQ(0, lan.start());
        EXPECT_TRUE(lan.zebra.full_suite);
        EXPECT_TRUE(lan.zebra.ospf_enabled && lan.zebra.bgp_enabled && lan.zebra.user_files);
    });
}

// Gives 0 when the daemon isn't running. The tests keep the number to tell a restarted daemon from
// one left alone.
int pid_in(char const* name) {
    return qv::zel::check_process_by_pid_file((std::string("/var/run/") + name + ".pid").c_str());
}

// An FRR zebra and ripd in "lan" (own PID namespace, own sockets)
// announcing 172.16.5.0/24.
std::unique_ptr<peer> rip_peer() {
    // Holds the peer's files, pid files and sockets, so they don't mix with the device's own under
    // /var/run.
    std::string const d = "/run/sim/peers/rip";
    std::filesystem::create_directories(d);
    write_file(d + "/zebra.conf", "");
    write_file(d + "/ripd.conf", "router rip\n version 2\n network lan0\n route 172.16.5.0/24\n");
    // Shared by both daemons: -z must name the same socket, as ripd reaches its zebra through it.
    std::string const common = " -u root -g frrvty --vty_socket " + d + " -z " + d + "/zserv.api";
    // The second's sleep gives zebra time to open its socket before ripd connects. Both daemons go
    // into the background, so the final sleep keeps the peer's command running.
    return std::make_unique<peer>(
        "rip", "lan",
        std::vector<std::string>{"/bin/sh", "-c",
                                 "/usr/lib/frr/zebra -d -f " + d + "/zebra.conf -i " + d + "/zebra.pid" +
                                     common + "; sleep 1; /usr/lib/frr/ripd -d -f " + d + "/ripd.conf -i " +
                                     d + "/ripd.pid" + common + " 2>" + d + "/errors; exec sleep 3600"});
}

TEST(Routing, TheDevicesRipdLearnsThePeersRouteAndRestartsOnlyOnAChange) {
    with_service([](qv::zel::service& s) {
        reset_ports();
        // Puts eth0 and the peer in the same /24, so RIP can pass between them. Without a source,
        // zebra's working copy is empty and stays the same across the checks.
        sh("ip addr add 10.10.10.10/24 dev eth0; ip -n lan addr add 10.10.10.20/24 dev lan0;"
           " ip addr add 192.0.2.1/24 dev eth1; rm -f /etc/config/zebra.conf");
        auto& registry = s.get_arena().interface_registry;
        registry.register_interface(5, "WAN", "eth1", interface_class::wan, true);
        entry(s, 0).state = 1;
        // Held until the end of the scenario, as the route is learned from this peer.
        auto rip = rip_peer();
        set_routing(s, "e=1;v=2;c=1;p=0");
        auto& lan = s.get_arena().lan_services;
        captured_output out;
        lan.check();
        // Kept for the comparisons below, where an equal pid means the daemon was not restarted.
        int const zebra = pid_in("zebra"), ripd = pid_in("ripd");
        EXPECT_NE(0, zebra);
        EXPECT_NE(0, ripd);
        EXPECT_TRUE(has(read_file(commands_log()),
                        "ripd -d -f /tmp/config/ripd.conf -i /var/run/ripd.pid\n"));
        // Polled, because the route arrives only after the two ripds have exchanged updates and
        // zebra has put it into the kernel.
        EXPECT_TRUE(eventually([] { 
                auto const r = output("ip route | grep ^172.16.5.0/24");
                return has(r, " via 10.10.10.20 dev eth0 proto rip");
            }))
            << output("ip route");
        // A state event with nothing changed: the same daemons.
        lan.interface_event(entry(s, 0), qv::zel::interface::EVENT_STATE);
        lan.check();
        EXPECT_EQ(zebra, pid_in("zebra"));
        EXPECT_EQ(ripd, pid_in("ripd"));
        // RIP on the WAN too: ripd's file changes, zebra's does not.
        entry(s, 5).state = 1;
        // c=3 adds the WAN class. eth1 is marked up first; otherwise it would be left out of
        // ripd.conf and nothing would have changed.
        set_routing(s, "e=1;v=2;c=3;p=0");
        lan.interface_event(entry(s, 5), qv::zel::interface::EVENT_STATE);
        lan.check();
        EXPECT_EQ(zebra, pid_in("zebra"));
        // Checked on its own, since a pid of 0 would also differ from the old one and let a
        // stopped ripd pass the next line.
        EXPECT_NE(0, pid_in("ripd"));
        EXPECT_NE(ripd, pid_in("ripd")) << "restarted once";
        EXPECT_TRUE(has(read_file("/tmp/config/ripd.conf"), "  network eth1\n"));
        // These are real processes in the device and would otherwise run on into the next test.
        stop_daemons();
    });
}

TEST(Routing, ADaemonsErrorLinesAreLogged) {
    with_service([](qv::zel::service& s) {
        reset_ports();
        entry(s, 0).state = 1;
        // a=1 selects the user's own files, so check() copies the ripd.conf written below and
        // doesn't generate one over it.
        set_routing(s, "e=1;a=1");
        write_file("/etc/config/ripd.conf", "router rip\n bogus line\n");
        captured_output out;
        // Starts zebra and then ripd, each with its standard error sent to /tmp/dyn-errors by a
        // plain 2>, which empties the file first. What is left there is therefore ripd's.
        s.get_arena().lan_services.check();
        // What ripd wrote on its standard error before it went into the
        // background (here, that the sandbox refuses its socket's group).
        std::string const errors = read_file("/tmp/dyn-errors");
        // Fatal, because with an empty file the loop below would check nothing and still pass.
        ASSERT_FALSE(errors.empty());
        std::istringstream lines(errors);
        // Each line must appear in the log by itself with the daemon's name in front, so a message
        // of two lines needs two entries beginning "ROUTING: ripd: ".
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(has(out.text(), "ROUTING: ripd: " + line + "\n")) << out.text();
        EXPECT_EQ("router rip\n bogus line\n", read_file("/etc/config/ripd.conf")) << "user file kept";
        EXPECT_EQ("router rip\n bogus line\n", read_file("/tmp/config/ripd.conf"));
        stop_daemons();
    });
}

}  // namespace
}  // namespace lum::test::network
