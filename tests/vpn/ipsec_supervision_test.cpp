// The IPsec supervision against the stand-in ipsec (its record in
// commands.log, its scripted peers), with an injected uptime; and the
// switching rules of the redundancy models as tables on the groups.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipsec_support.h"
#include "qv/zel/processes.h"
#include "qv/zel/service.h"

namespace {

using namespace lum::test;
using namespace lum::test::ipsec;
namespace ip = qv::zel::ipsec;

// A connection's name is the group's label, "_" and the tunnel's label. The tools are given this
// name with "_TM0" added for map 0, and bare where the whole tunnel is deleted.
std::string const P = "IPsec-1_IPsec-1";     // group 0's primary
std::string const S = "IPsec-1_IPsec-1-1";   // its secondary

// The recorded "ipsec" calls but the "--up" ones (they run on in the
// background, in any order).
std::vector<std::string> waited_calls(std::size_t from = 0) {
    std::vector<std::string> out;
    auto const all = ipsec_calls();
    // The start index counts in the full record, "--up" calls included, so a caller passes
    // ipsec_calls().size() taken before the step. The size of this function's own result would be
    // too small by the calls left out.
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].find("--up") == std::string::npos)
            out.push_back(all[i]);
    return out;
}

// Whole lines are compared, so the name of a primary does not match the call for its secondary,
// whose name begins with the same text.
bool calls_include(std::string const& line) {
    for (auto const& l : ipsec_calls())
        if (l == line)
            return true;
    return false;
}

// Each equal line adds 1, so repeated calls are counted; the tests use this to tell a restart from
// a cycle that merely read the status.
int count_calls(std::string const& line) {
    int n = 0;
    for (auto const& l : ipsec_calls())
        n += l == line;
    return n;
}

// IPsec on; the WAN port up; group 0's primary a PSK tunnel over it.
IPSecTunnel& one_tunnel(qv::zel::service& s, Manager& m) {
    // The store is read first, so that the settings made below in memory come after the values
    // read from it.
    m.Update();
    // Interface 0 is the LAN bridge without a gateway, interface 5 the WAN port with one. The 5
    // given to psk_tunnel() below is that same id.
    set_entry(s.get_arena(), 0, "br0", "192.168.1.1", "0.0.0.0");
    set_entry(s.get_arena(), 5, "eth1", "192.0.2.10", "192.0.2.1");
    m.IPSecEnable(true);
    IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
    psk_tunnel(t, 5, "203.0.113.5");
    return t;
}

// The test follows one tunnel through its life: the first cycle restarts the tools and adds the
// connection, the second finds it up, the third changes nothing, and the last finds it gone. Each
// stage is checked by the calls recorded since the stage before.
TEST(IpsecSupervision, ACycleRestartsTheToolsThenOnlyReadsTheStatus) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime& c) {
        IPSecTunnel& t = one_tunnel(s, m);
        script(P + "_TM0 sa=7 me=192.0.2.10 source=192.168.1.1\n");
        watch w;
        m.Start();
        EXPECT_EQ(recorded().front(), "insmod-ipsec ");
        // Start() has loaded the module but run no ipsec command yet; with its record cleared, the
        // list below holds the first cycle alone.
        clear_record();
        m.Check(w.w);
        // The order counts. The daemon is restarted and ready before it is asked anything, and the
        // old connection is deleted before the new one is added and routed. The other seven
        // tunnels are not enabled and get a delete only, so that no connection of theirs is left
        // over.
        std::vector<std::string> first = {
            "ipsec setup --restart", "ipsec auto --ready", "ipsec auto --status",
            "ipsec auto --delete " + P, "ipsec auto --rereadall",
            "ipsec auto --add " + P + "_TM0", "ipsec auto --route " + P + "_TM0"};
        for (std::string const& other : {S, std::string("IPsec-2_IPsec-2"), std::string("IPsec-2_IPsec-2-1"),
                                         std::string("IPsec-3_IPsec-3"), std::string("IPsec-3_IPsec-3-1"),
                                         std::string("IPsec-4_IPsec-4"), std::string("IPsec-4_IPsec-4-1")})
            first.push_back("ipsec auto --delete " + other);
        EXPECT_EQ(waited_calls(), first);
        EXPECT_EQ(count_calls("ipsec auto --rereadall"), 1);
        // The up runs in the background, so its call may be recorded after Check() has returned
        // and has to be waited for.
        ASSERT_TRUE(eventually([] { return calls_include("ipsec auto --up " + P + "_TM0"); }));
        EXPECT_NE(qv::zel::check_process(ip::PLUTO_COMMAND), 0);
        // The peer answers: the up/down script leaves its file.
        std::string const file = "/tmp/ipsec.s." + P + "_TM0";
        ASSERT_TRUE(eventually([&] { return access(file.c_str(), F_OK) == 0; }));
        // Taken once the script's file is there, by which time the up has been recorded; what
        // follows this index belongs to the second cycle.
        std::size_t const before = ipsec_calls().size();
        c.now = 1010;
        m.Check(w.w);
        EXPECT_EQ(waited_calls(before), std::vector<std::string>{"ipsec auto --status"});
        EXPECT_TRUE(t.Connected());
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "the file is deleted once read";
        data* e = t.Entry();
        EXPECT_EQ(e->state, qv::zel::interface::UP);
        EXPECT_EQ(e->live_address.get_address_str(), "192.168.1.1");
        EXPECT_EQ(e->pending_events, 3u);
        // With its one enabled tunnel up the manager answers 1; once the peer has dropped it
        // below, the same question gives 2.
        EXPECT_EQ(m.Errored(), 1);
        // Nothing changed: only the status again, and the files rewritten.
        std::remove(ip::CONF_PATH);
        // With the configuration file removed, only this cycle can have written the one read
        // below: the files are written again even when no setting has changed.
        std::size_t const steady = ipsec_calls().size();
        c.now = 1020;
        m.Check(w.w);
        EXPECT_EQ(waited_calls(steady), std::vector<std::string>{"ipsec auto --status"});
        EXPECT_NE(read_file(ip::CONF_PATH).find("conn " + P + "_TM0"), std::string::npos);

        std::ostringstream log;
        m.StatusLogging(log);
        // The tunnel was found up by the cycle at 1010 and the log is written at 1020, hence 10 s
        // for both times.
        EXPECT_EQ(log.str(), "STATUS: IPSEC: IPsec-1: state Up, IP 192.168.1.1, uptime 10, key uptime 10\n");
        // The short form adds to the text it is given, with ", " after what is already there. The
        // long form writes a line for the tunnel instead.
        std::string text = "LAN: Up";
        m.GetStatusString(text, false);
        EXPECT_EQ(text, "LAN: Up, IPsec: " + P + ":Up");
        text.clear();
        m.GetStatusString(text, true);
        EXPECT_EQ(text, P + ": Up\n");

        // The peer goes: the tunnel is down at the next cycle.
        script(P + "_TM0 drop\n");
        m.Check(w.w);
        EXPECT_FALSE(t.Connected());
        EXPECT_EQ(e->state, qv::zel::interface::DOWN);
        EXPECT_EQ(m.Errored(), 2);
    });
}

// The process is looked for at intervals of 600 s, not in every cycle. With the first cycle at T,
// those at T+100, T+200 and T+300 find it running; it is killed then, missed at T+400 and found
// gone at T+1000.
TEST(IpsecSupervision, PlutoIsRestartedWhenGoneOrForcedOnly) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime& c) {
        one_tunnel(s, m);
        script(P + "_TM0 hang\n");
        watch w;
        m.Start();
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 1);
        for (int i = 0; i < 3; ++i) {
            c.now += 100;
            m.Check(w.w);
        }
        EXPECT_EQ(count_calls("ipsec setup --restart"), 1);
        // Killed: found at the next check 600 s after the last.
        int const pluto = qv::zel::check_process(ip::PLUTO_COMMAND);
        // This has to stop the test: a kill with pid 0 would hit the test's own process group.
        ASSERT_NE(pluto, 0);
        ::kill(pluto, SIGKILL);
        // The kill returns before the process has gone from the table, so its end is waited for;
        // otherwise the next cycle might still find it.
        ASSERT_TRUE(eventually([] { return qv::zel::check_process(ip::PLUTO_COMMAND) == 0; }));
        c.now += 100;
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 1) << "not before 600 s";
        c.now += 600;
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 2);
        EXPECT_NE(qv::zel::check_process(ip::PLUTO_COMMAND), 0);
        // A restart asked for.
        m.Restart();
        // Restart() only asks; the work is done in the next cycle, whatever the 600 s say. Each of
        // the three restarts has read the secrets again once, which gives the 3 below.
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 3);
        EXPECT_EQ(count_calls("ipsec auto --rereadall"), 3);
    });
}

TEST(IpsecSupervision, AHangingUpIsKilledWithItsGroupAtARestart) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        one_tunnel(s, m);
        script(P + "_TM0 hang\n");
        watch w;
        m.Start();
        m.Check(w.w);
        // The process is found by the beginning of its command line, interpreter included; 0 means
        // that none is running.
        auto hanging = [] { return qv::zel::check_process("/usr/bin/python3 /etc/sim/ipsec/ipsec.py auto --up"); };
        ASSERT_TRUE(eventually([&] { return hanging() != 0; }));
        m.Check(w.w);   // still running: not started again
        EXPECT_EQ(count_calls("ipsec auto --up " + P + "_TM0"), 1);
        m.Restart();
        // The hanging up would otherwise stand in the way, as an entry in the start map stops a
        // second start of the same command. A count of 2 therefore shows that the restart got rid
        // of it.
        m.Check(w.w);
        // The old one killed, a new one started.
        ASSERT_TRUE(eventually([&] { return count_calls("ipsec auto --up " + P + "_TM0") == 2; }))
            << testing::PrintToString(ipsec_calls());
        ASSERT_TRUE(eventually([&] { return hanging() != 0; }));
    });
}

// The shells' notes of their pids left in /tmp.
std::size_t pid_notes() {
    std::size_t n = 0;
    // A /tmp that cannot be opened counts as no notes. The search from position 0 accepts the
    // prefix only at the start of a file's name.
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d))
            n += std::string(e->d_name).rfind("qvzel.unique.", 0) == 0;
        ::closedir(d);
    }
    return n;
}

// The start map holds the group the up runs in from the moment it is
// started, whichever program of the chain (the shell, the wrapper, the
// tool) is running then; nothing of the start is left behind.
TEST(IpsecSupervision, AnUpIsStoredUnderTheGroupItRunsIn) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        one_tunnel(s, m);
        script(P + "_TM0 hang\n");
        // Counted before the start and compared after it, so that notes already in /tmp from
        // elsewhere do not matter.
        std::size_t const notes = pid_notes();
        ip::StartMap starts;
        ASSERT_TRUE(m.StartUp(P + "_TM0", starts));
        // The map is keyed by the full up command. A missing key would read as 0 here, which the
        // next line refuses before the number is used as a group.
        int const group = starts[ip::UpCommand(P + "_TM0")];
        ASSERT_GT(group, 0);
        // Signal 0 sends nothing and only asks whether the group exists; the minus sign addresses
        // the group rather than one process.
        EXPECT_EQ(::kill(-group, 0), 0);
        int up = 0;
        ASSERT_TRUE(eventually([&] {
            return (up = qv::zel::check_process("/usr/bin/python3 /etc/sim/ipsec/ipsec.py auto --up")) != 0;
        }));
        // The tool is the last program of the chain, and it still runs in the group that was
        // stored when the first one started.
        EXPECT_EQ(::getpgid(up), group);
        EXPECT_EQ(pid_notes(), notes);
        ::kill(-group, SIGKILL);
    });
}

TEST(IpsecSupervision, UpIsTriedFourteenTimesThenNotBefore600Seconds) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime& c) {
        one_tunnel(s, m);
        script(P + "_TM0 fail\n");
        watch w;
        m.Start();
        std::string const up = "ipsec auto --up " + P + "_TM0";
        // Of the 20 cycles, 1 s apart, the first 14 each start one up and the last six none. The
        // count is read before each cycle, so every start is matched to the cycle that made it.
        for (int i = 0; i < 20; ++i) {
            int const was = count_calls(up);
            c.now += 1;
            m.Check(w.w);
            if (i < 14) {
                ASSERT_TRUE(eventually([&] { return count_calls(up) == was + 1; })) << i;
            }
            // Let the failed attempt end so that its group is gone.
            ASSERT_TRUE(eventually([] {
                return qv::zel::check_process("/usr/bin/python3 /etc/sim/ipsec/ipsec.py auto --up") == 0;
            }));
        }
        EXPECT_EQ(count_calls(up), 14);
        c.now += 599;
        m.Check(w.w);   // 600 s after the last: the count starts again
        c.now += 1;
        m.Check(w.w);
        m.Check(w.w);
        // The wait ends as soon as the count is 14 + 1 = 15, so this shows that the tries go on
        // after the pause, not how many follow.
        EXPECT_TRUE(eventually([&] { return count_calls(up) == 15; }));
    });
}

TEST(IpsecSupervision, AStoredPidWhoseGroupRunsSomethingElseIsNotKilled) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        one_tunnel(s, m);
        script(P + "_TM0 hang\n");
        watch w;
        m.Start();
        m.Check(w.w);
        // Another program in a group of its own, under an id the start
        // map holds (as a reused group id would be).
        pid_t const other = ::fork();
        // The child is a copy of the test process, so it goes straight to its own session and the
        // other program. Should that fail, _exit() ends it without running the test's exit
        // handlers or writing its buffers a second time.
        if (other == 0) {
            ::setsid();
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ip::StartMap starts;
        // The entry stands under the very command that StartUp() would run. The start is refused
        // because the entry is there, though the group belongs to a different program.
        starts[ip::UpCommand(P + "_TM0")] = other;
        EXPECT_FALSE(m.StartUp(P + "_TM0", starts)) << "an entry stops a second start";
        m.Restart();
        m.Check(w.w);
        EXPECT_EQ(::kill(other, 0), 0) << "a stranger's group is not killed";
        ::kill(other, SIGKILL);
    });
}

TEST(IpsecSupervision, NamesThatWouldRunCommandsRunNothing) {
    // Each label carries something a shell or a path would act on: a command substitution, a
    // space, a parent directory, a quote and a semicolon. The first would create /tmp/p if a shell
    // ever expanded it.
    char const* const labels[] = {"x$(touch /tmp/p)", "a b", "../x", "'", ";id"};
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        one_tunnel(s, m);
        IPSecTunnel& t = *m.GetTunnelGroup(1)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.9");
        watch w;
        m.Start();
        for (char const* label : labels) {
            std::remove("/tmp/p");
            m.GetTunnelGroup(1)->Label(label);   // a restart: every name is deleted
            t.Label(label);
            m.Check(w.w);
            // Group and tunnel get the same label, so "a b" gives "a b_a b". The delete must be
            // recorded with exactly this text, unexpanded, while the configuration file must not
            // hold it at all; group 0's connection is still written.
            std::string const name = std::string(label) + "_" + label;
            EXPECT_TRUE(calls_include("ipsec auto --delete " + name)) << label;
            EXPECT_NE(access("/tmp/p", F_OK), 0) << label;
            std::string const conf = read_file(ip::CONF_PATH);
            EXPECT_EQ(conf.find(name), std::string::npos) << label;
            EXPECT_NE(conf.find("conn " + P + "_TM0"), std::string::npos) << label;
        }
    });
}

TEST(IpsecSupervision, AnUnreadableStatusFor1800SecondsForcesARestart) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime& c) {
        one_tunnel(s, m);
        script(P + "_TM0 hang\n");
        watch w;
        m.Start();
        m.Check(w.w);
        ASSERT_EQ(count_calls("ipsec setup --restart"), 1);
        ::mkdir(ip::STATUS_PATH, 0755);   // the redirection fails, the file cannot be read
        // The time counts from the first cycle, the last that could read the status: 1000 + 800 =
        // 1800 s is not yet enough, 1801 is. The daemon keeps running throughout, so the second
        // restart comes from the status and not from a missing process.
        c.now += 1000;
        m.Check(w.w);
        c.now += 800;
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 1);
        c.now += 1;
        m.Check(w.w);
        EXPECT_EQ(count_calls("ipsec setup --restart"), 2);
        ::rmdir(ip::STATUS_PATH);
    });
}

TEST(IpsecSupervision, StateAnswers) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        EXPECT_EQ(m.Errored(), 0) << "disabled";
        m.IPSecEnable(true);
        EXPECT_EQ(m.Errored(), 2) << "enabled, not started";
        watch w;
        m.Start();
        m.Check(w.w);
        EXPECT_EQ(m.Errored(), 0) << "no group enabled";
        // Sets the store's values again and then enables IPsec and group 0's primary; group 2's
        // primary joins it, so two groups take part from here on.
        IPSecTunnel& a = one_tunnel(s, m);
        IPSecTunnel& b = *m.GetTunnelGroup(2)->GetIPSecTunnel(0);
        psk_tunnel(b, 5, "203.0.113.7");
        std::string text;
        m.GetStatusString(text, false);
        // The text was empty, so no ", " leads; tunnels after the first are set off by a comma
        // alone.
        EXPECT_EQ(text, "IPsec: " + P + ":Down,IPsec-3_IPsec-3:Down");
        b.startup = 0;
        // With startup 0 a tunnel that is down is answered with 1 instead of 2. The manager still
        // gives 2, because group 0 is down with its startup unchanged.
        EXPECT_EQ(m.GetTunnelGroup(2)->Errored(), 1);
        EXPECT_EQ(m.Errored(), 2);
        // "ALL" reaches the tunnels of both groups, while a group's label, as below, reaches that
        // group only. With nothing enabled the manager's answer goes back to 0.
        s.vpn_control(qv::zel::service_controls::stop, "ALL");
        EXPECT_FALSE(a.enabled || b.enabled);
        EXPECT_EQ(m.Errored(), 0);
        s.vpn_control(qv::zel::service_controls::start, "IPsec-3");
        EXPECT_TRUE(b.enabled);
        EXPECT_FALSE(a.enabled);
        // The value 3 changes neither tunnel: the one that was on stays on, the other off.
        m.Control(static_cast<qv::zel::service_controls>(3), "ALL");
        EXPECT_TRUE(b.enabled);
        EXPECT_FALSE(a.enabled);
    });
}

// The state texts by the active tunnel's state, the secondary's, which
// is active and the primary's requested level.
TEST(IpsecSupervision, StatusTexts) {
    struct row {
        bool connected, secondary_enabled, primary_active;
        int primary_level;
        char const* text;
        char const* short_text;
    } const rows[] = {
        {false, false, true, 0, "Not connected", "Down"},
        {false, true, true, 0, "Not connected (primary)", "Down (primary)"},
        {false, true, false, 0, "Not connected (secondary)", "Down (secondary)"},
        {false, true, false, 1, "Not connected (primary and secondary)", "Down (primary and secondary)"},
        {true, false, true, 2, "Connected", "Up"},
        {true, true, true, 2, "Connected (primary)", "Up (primary)"},
        {true, true, false, 0, "Connected (secondary)", "Up (secondary)"},
        {true, true, false, 1, "Connected (secondary connected, primary standby)",
         "Up (secondary up, primary standby)"},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime& c) {
        m.Update();
        set_entry(s.get_arena(), 0, "br0", "192.168.1.1", "0.0.0.0");
        set_entry(s.get_arena(), 5, "eth1", "192.0.2.10", "192.0.2.1");
        TunnelGroup& g = *m.GetTunnelGroup(0);
        IPSecTunnel& p = *g.GetIPSecTunnel(0);
        IPSecTunnel& sec = *g.GetIPSecTunnel(1);
        // The rows share one group, so each sets both tunnels up anew and at its end hands the
        // group back to the primary.
        for (auto const& r : rows) {
            psk_tunnel(p, 5, "203.0.113.5");
            psk_tunnel(sec, 5, "203.0.113.6");
            sec.valid = r.secondary_enabled;
            g.model = ip::REDUNDANCY_PRIMARY_PREFERRED;
            g.exclusive_timeout = 0;
            p.ClearRestart();
            // The primary never reaches phase 1: model 2 hands over.
            if (!r.primary_active) {
                c.now += 10;
                g.EvaluateRedundancy(s.get_arena(), true);
                ASSERT_FALSE(g.PrimaryActive());
            }
            // Set after the evaluation, so that the row's own level is the one the text is made
            // from. It decides between rows that are otherwise alike: with the secondary active
            // and connected, 0 gives "(secondary)" and 1 adds the primary as standby.
            p.SetRequestedConnectionLevel(static_cast<ip::ConnectionLevel>(r.primary_level));
            bool changed = false;
            if (r.connected)
                g.GetActive().SetLinkUp(s.get_arena(), changed);
            EXPECT_STREQ(g.StatusStr(false), r.text);
            EXPECT_STREQ(g.StatusStr(true), r.short_text);
            // The active tunnel is taken down before the group is evaluated again, as that changes
            // which tunnel is active. Without the return to the primary, a row that expects it
            // active would find the secondary left by the row before.
            g.GetActive().SetLinkDown(s.get_arena(), changed);
            p.RequestRestart();
            g.EvaluateRedundancy(s.get_arena(), true);   // back to the primary
        }
    });
}

}  // namespace
