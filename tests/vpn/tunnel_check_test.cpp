// The PPTP/L2TP manager's supervision against the device's stand-ins for
// pptp, l2tpd and the pppd links they play (tun devices ppp20..22).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "tunnel_support.h"

namespace {

using namespace lum::test;
using namespace lum::test::vpn;
using qv::zel::pptp_l2tp::L2TP;
using qv::zel::pptp_l2tp::PPTP;
using qv::zel::interface::data;

// The kernel lists each network device under this directory, so the entry is there exactly as long
// as the device is.
bool device_exists(char const* name) { return network::exists(std::string("/sys/class/net/") + name); }

// The registry looks at the links, then the manager checks.
void registry_then_check(qv::zel::service& s, manager& m) {
    // The registry has to go first: the manager judges its tunnels by the link state the registry
    // has last read, and would otherwise work from an old one.
    s.get_arena().interface_registry.check();
    m.check();
}

// Checks until the manager has seen the tunnels connected (the light
// checks in between follow the links).
bool comes_up(qv::zel::service& s, manager& m) {
    // The number of checks made here depends on timing, so afterwards a caller can't know where
    // the manager stands in its cycle of light and full checks.
    return eventually([&] {
        registry_then_check(s, m);
        return m.errored() == 1;
    });
}

std::string status_lines(manager& m) {
    std::ostringstream out;
    m.status_logging(out);
    return out.str();
}

// An empty tunnel is valid, and with none configured the manager reports 0, which is neither
// connected (1) nor down (2). No program may be run and no status text written.
TEST(TunnelCheck, NothingConfiguredStartsNothing) {
    with_manager([](qv::zel::service&, manager& m, fake_uptime&) {
        for (int n = 0; n < manager::tunnels; ++n)
            EXPECT_EQ(m.tunnel(n).validate(), 1);
        m.finalise();
        m.check();
        EXPECT_EQ(m.errored(), 0);
        EXPECT_EQ(status_lines(m), "");
        std::string text;
        m.status_as_string(text, false);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(recorded().empty());
        EXPECT_EQ(read_file("/etc/config/chap-secrets"), "");
    });
}

TEST(TunnelCheck, APptpAndAnL2tpTunnelComeUpAndGoDown) {
    with_manager([](qv::zel::service& s, manager& m, fake_uptime& c) {
        // Called without a user or password, so the tunnel gets the helper's own, "bob" and "pw",
        // which turn up in the secrets below.
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        set_tunnel(m.tunnel(1), "t2", L2TP, "192.0.2.2", "alice", "pw2");
        // The domain goes before the user name in both the options and the secrets, with the
        // backslash doubled in the files.
        m.tunnel(1).domain = "CORP";
        m.finalise();
        m.check();
        // PPTP runs one program per tunnel with its own options file. L2TP runs one l2tpd from a
        // common configuration, in which each tunnel is a section named after its number.
        EXPECT_TRUE(records("pptp 192.0.2.1 file /tmp/config/pptp.0"));
        EXPECT_TRUE(records("l2tpd -c /tmp/config/l2tpd.conf -D"));
        EXPECT_TRUE(records("l2tpd lac l2tp.1 lns=192.0.2.2"));
        EXPECT_EQ(read_file("/tmp/config/l2tpd.conf"),
                  "[global]\n[lac l2tp.1]\nlns=192.0.2.2\npppoptfile=/tmp/config/l2tp.1\n"
                  "redial=yes\nredial timeout=30\nautodial=yes\n");
        // The unit is 20 plus the tunnel's number, which fixes the device name: tunnel 1 is always
        // ppp21, and the registry's entry 21.
        EXPECT_EQ(read_file("/tmp/config/l2tp.1"),
                  "unit 21\nname CORP\\\\alice\nremotename t2\nmtu 1400\nnoauth\n"
                  "ip-up-script /tmp/pptp-up\nusepeerdns\n");
        // The second column is the tunnel's name and must match "remotename" in the options, as
        // pppd finds the password by that pair. Both files get the same text, whichever way the
        // peer authenticates.
        std::string const secrets = "\"bob\" \"t1\" \"pw\" *\n\"CORP\\\\alice\" \"t2\" \"pw2\" *\n";
        EXPECT_EQ(read_file("/etc/config/chap-secrets"), secrets);
        EXPECT_EQ(read_file("/etc/config/pap-secrets"), secrets);
        // Configured and started, but no link has been seen yet, so the state is 2 and both
        // tunnels read as down.
        EXPECT_EQ(m.errored(), 2);
        EXPECT_EQ(status_lines(m), "STATUS: PPTP: t1: state down\nSTATUS: PPTP: t2: state down\n");

        ASSERT_TRUE(eventually([] { return device_exists("ppp20") && device_exists("ppp21"); }));
        // The uptime counts from the moment the manager sees the link, so the clock is set before
        // the checks that will see it. Read at 1142, it gives 42.
        c.now = 1100;
        ASSERT_TRUE(comes_up(s, m));
        // The name servers the peer sent, through the up script's file.
        data* e = s.get_arena().interface_registry.find_interface(20);
        EXPECT_EQ(e->dns_servers[0].get_address_str(), "192.0.2.53");
        EXPECT_EQ(e->dns_servers[1].get_address_str(), "192.0.2.54");
        // The up script records its call last, after the files the link needs.
        EXPECT_TRUE(eventually([] { return was_recorded("ip-up "); }));
        c.now = 1142;
        EXPECT_EQ(status_lines(m),
                  "STATUS: PPTP: t1: state up, IP 10.20.20.2, uptime 42\n"
                  "STATUS: PPTP: t2: state up, IP 10.20.21.2, uptime 42\n");
        // The one-line form appends to the text it is given and puts a comma between, so "LAN: Up"
        // must survive. The other form writes a line for each tunnel.
        std::string text = "LAN: Up";
        m.status_as_string(text, false);
        EXPECT_EQ(text, "LAN: Up, PPTP: t1:Up,t2:Up");
        text.clear();
        m.status_as_string(text, true);
        EXPECT_EQ(text, "t1: Up\nt2: Up\n");

        // Switched off through the service: at the next full check the
        // processes go, nothing starts and the passwords leave the files.
        s.vpn_control(qv::zel::service_controls::stop, "ALL");
        // At least one check in any four is a full one, so four are enough wherever the earlier
        // waiting left the cycle.
        for (int i = 0; i < 4; ++i)
            m.check();
        EXPECT_TRUE(eventually([] { return !device_exists("ppp20") && !device_exists("ppp21"); }));
        EXPECT_EQ(qv::zel::check_process("/bin/l2tpd"), 0);
        EXPECT_FALSE(network::exists("/var/run/pptp.0.pid"));
        EXPECT_EQ(read_file("/etc/config/chap-secrets"), "");
        EXPECT_EQ(read_file("/etc/config/pap-secrets"), "");
        EXPECT_EQ(m.errored(), 0);
        // Stopping clears the enabled switch itself, which is why the state is 0 again and not 2.
        EXPECT_FALSE(m.tunnel(0).enabled || m.tunnel(1).enabled);
    });
}

// Only a full check starts a dead tunnel again. The test counts from the full check at the start,
// so the number of calls to check() matters here.
TEST(TunnelCheck, ThreeLightChecksThenAFullOne) {
    with_manager([](qv::zel::service&, manager& m, fake_uptime&) {
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        m.finalise();
        m.check();   // full: pptp starts
        // The program must have come up before it is stopped; otherwise the stop could find
        // nothing to end and the tunnel would live on through the light checks.
        ASSERT_TRUE(eventually([] { return network::exists("/var/run/pptp.0.pid"); }));
        int const started = position("pptp 192.0.2.1 file /tmp/config/pptp.0");
        ASSERT_GE(started, 0);
        stop_stand_ins();   // it dies
        for (int i = 0; i < 3; ++i) {
            m.check();
            // The search begins after the first start, so finding nothing means that no second one
            // was made.
            EXPECT_EQ(position("pptp 192.0.2.1 file /tmp/config/pptp.0", started + 1), -1)
                << "light " << i;
        }
        m.check();   // the fourth: full, the dead tunnel is started again
        EXPECT_TRUE(records("pptp 192.0.2.1 file /tmp/config/pptp.0", started + 1));
        // An update asks for a full check at once.
        int const before = static_cast<int>(recorded().size());
        stop_stand_ins();
        m.update();
        m.check();
        EXPECT_EQ(m.tunnel(0).name, "t1");   // its saved record
        EXPECT_TRUE(records("pptp 192.0.2.1 file /tmp/config/pptp.0", before));
    });
}

// Tunnels 0 and 2 are used with 1 left empty, so the links are ppp20 and ppp22 and the numbering
// must follow the tunnel, not a count of those in use.
TEST(TunnelCheck, ARestartTearsDownByPidFilesAndByNameInOrder) {
    with_manager([](qv::zel::service& s, manager& m, fake_uptime&) {
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        set_tunnel(m.tunnel(2), "t3", L2TP, "192.0.2.3");
        m.finalise();
        m.check();
        ASSERT_TRUE(comes_up(s, m));
        // Starts from the first setup are recorded too, so all positions below are searched from
        // here on.
        int const up = static_cast<int>(recorded().size());
        s.vpn_control(qv::zel::service_controls::restart, "ALL");
        for (int i = 0; i < 4; ++i)
            m.check();
        ASSERT_TRUE(records("pptp 192.0.2.1 file /tmp/config/pptp.0", up));
        ASSERT_TRUE(records("l2tpd -c /tmp/config/l2tpd.conf -D", up));
        int const pptp_term = position("pptp 0 TERM", up);
        int const pppd20_term = position("pppd 20 end", up);
        int const l2tpd_term = position("l2tpd TERM", up);
        int const pppd22_term = position("pppd 22 end", up);
        int const pptp_again = position("pptp 192.0.2.1 file /tmp/config/pptp.0", up);
        int const l2tpd_again = position("l2tpd -c /tmp/config/l2tpd.conf -D", up);
        // A missing entry has position -1. Once the first is known to be 0 or more, the chain of
        // comparisons forces each later one to be present as well.
        EXPECT_GE(pptp_term, 0);
        EXPECT_LT(pptp_term, pppd20_term);
        EXPECT_LT(pppd20_term, l2tpd_term);
        EXPECT_LT(l2tpd_term, pppd22_term);
        // Both old links must be gone before either program starts again, since the new ones use
        // the same unit numbers. The order of the two starts between themselves is left open.
        EXPECT_LT(pppd22_term, pptp_again);
        EXPECT_LT(pppd22_term, l2tpd_again);
        // Unlike a stop, a restart leaves the tunnels switched on, and they have to connect again.
        EXPECT_TRUE(m.tunnel(0).enabled && m.tunnel(2).enabled);
        ASSERT_TRUE(comes_up(s, m));
    });
}

TEST(TunnelCheck, ProgramsThatIgnoreSigtermAreKilled) {
    with_manager([](qv::zel::service& s, manager& m, fake_uptime&) {
        // Written before the programs start, so that they run with this behaviour from the
        // beginning.
        script("ignore_term=yes\n");
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        set_tunnel(m.tunnel(1), "t2", L2TP, "192.0.2.2");
        m.finalise();
        m.check();
        ASSERT_TRUE(comes_up(s, m));
        // Switches off a single tunnel by its name; the 0 means off.
        m.control(0, "t1");
        m.control(0, "t2");
        for (int i = 0; i < 4; ++i)
            m.check();
        // The record shows that SIGTERM was sent first and had no effect, so the process can only
        // have gone by a stronger signal.
        EXPECT_TRUE(was_recorded("pptp 0 TERM ignored"));
        EXPECT_TRUE(was_recorded("l2tpd TERM ignored"));
        EXPECT_FALSE(network::exists(std::string("/proc/") +
                                     read_file("/var/run/pptp.0.pid").c_str()));
        EXPECT_EQ(qv::zel::check_process("/bin/l2tpd"), 0);
        EXPECT_TRUE(eventually([] { return !device_exists("ppp20") && !device_exists("ppp21"); }));
    });
}

TEST(TunnelCheck, TheErroredTable) {
    struct row {
        int line;
        std::string script;
        bool second_tunnel;
        int errored;
        std::string status;
    } const rows[] = {
        {__LINE__, "", false, 1, "STATUS: PPTP: t1: state up, IP 10.20.20.2, uptime 0\n"},
        {__LINE__, "connect=no\n", false, 2, "STATUS: PPTP: t1: state down\n"},
        {__LINE__, "", true, 1,
         "STATUS: PPTP: t1: state up, IP 10.20.20.2, uptime 0\n"
         "STATUS: PPTP: t2: state up, IP 10.20.21.2, uptime 0\n"},
    };
    // Every row gets a manager of its own, so no link or check count carries over. The clock is
    // never moved, hence the uptime of 0.
    for (auto const& r : rows) {
        with_manager([&](qv::zel::service& s, manager& m, fake_uptime&) {
            script(r.script);
            set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
            if (r.second_tunnel)
                set_tunnel(m.tunnel(1), "t2", PPTP, "192.0.2.2");
            m.finalise();
            m.check();
            if (r.errored == 1) {
                ASSERT_TRUE(comes_up(s, m)) << "row at line " << r.line;
            } else {
                // A link that never comes up gives nothing to wait for. The test waits until the
                // program runs, then makes the three light checks that follow the full one, to see
                // that the state stays at 2.
                ASSERT_TRUE(eventually([] { return network::exists("/var/run/pptp.0.pid"); }));
                for (int i = 0; i < 3; ++i)
                    registry_then_check(s, m);
            }
            EXPECT_EQ(m.errored(), r.errored) << "row at line " << r.line;
            EXPECT_EQ(status_lines(m), r.status) << "row at line " << r.line;
        });
    }
}

TEST(TunnelCheck, ALinkThatDropsAndOneWithoutNameServers) {
    with_manager([](qv::zel::service& s, manager& m, fake_uptime&) {
        script("drop_after=1\ndns=none\n");
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        m.finalise();
        m.check();
        ASSERT_TRUE(comes_up(s, m));
        data* e = s.get_arena().interface_registry.find_interface(20);
        // A peer that sends no name servers must leave both addresses unset and still count as
        // connected.
        EXPECT_FALSE(e->dns_servers[0].is_valid_and_nonzero());
        EXPECT_FALSE(e->dns_servers[1].is_valid_and_nonzero());
        EXPECT_EQ(read_file("/var/run/ppp20.resolv"), "\n");
        ASSERT_TRUE(eventually([] { return was_recorded("pppd 20 drop"); }));
        // The drop reaches the manager only through the registry, so both are polled until the
        // state goes from 1 to 2. The tunnel is still configured and so reads as down, not as
        // absent.
        ASSERT_TRUE(eventually([&] {
            registry_then_check(s, m);
            return m.errored() == 2;
        }));
        EXPECT_EQ(status_lines(m), "STATUS: PPTP: t1: state down\n");
    });
}

TEST(TunnelCheck, TheHostReachesPptpAsOneWord) {
    with_manager([](qv::zel::service&, manager& m, fake_uptime&) {
        // Removes what an earlier run may have left; otherwise the check that the file does not
        // exist would say nothing about this one.
        std::remove("/tmp/x");
        set_tunnel(m.tunnel(0), "t1", PPTP, "192.0.2.1");
        // As a store from elsewhere could carry it, past the page's check.
        m.tunnel(0).host = "192.0.2.1; touch /tmp/x";
        m.finalise();
        m.check();
        // The space and the ';' arrive inside one argument. Had a shell split the line, pptp would
        // have got only the address and "touch" would have run as a second command.
        ASSERT_TRUE(records("pptp 192.0.2.1; touch /tmp/x file /tmp/config/pptp.0"));
        EXPECT_FALSE(network::exists("/tmp/x"));
        // A stored record that would not pass the page's check is not valid.
        m.tunnel(0).host_domain.set("h=192.0.2.1 x;d=");
        m.update();
        EXPECT_FALSE(m.tunnel(0).valid);
    });
}

TEST(TunnelCheck, EntriesOfTheRegistryAndTheUpScript) {
    with_manager([](qv::zel::service& s, manager& m, fake_uptime&) {
        auto& registry = s.get_arena().interface_registry;
        // The three entries exist before any tunnel is configured, but inactive, so the registry
        // can be asked for them at any time.
        for (int id = 20; id <= 22; ++id) {
            data* e = registry.find_interface(id);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->device_name, "ppp" + std::to_string(id));
            EXPECT_EQ(e->cls, qv::zel::interface::interface_class::vpn);
            EXPECT_FALSE(e->configurable);
            EXPECT_FALSE(e->active);
        }
        set_tunnel(m.tunnel(1), "office", PPTP, "192.0.2.1");
        m.finalise();
        // finalise() alone passes the tunnel's name on and makes the entry active; no check has
        // run yet.
        EXPECT_EQ(registry.find_interface(21)->display_name, "office");
        EXPECT_TRUE(registry.find_interface(21)->active);
        // Puts a file with other content and open permissions in the script's place, so the check
        // must replace both and not just write when the file is absent.
        network::write_file("/tmp/pptp-up", "planted\n");
        ::chmod("/tmp/pptp-up", 0777);
        m.check();
        struct stat st;
        ASSERT_EQ(::stat("/tmp/pptp-up", &st), 0);
        // The mask includes the set-user, set-group and sticky bits, so none of them may be left
        // over either.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(read_file("/tmp/pptp-up").rfind("#!/bin/sh\n", 0), 0u);
    });
}

}  // namespace
