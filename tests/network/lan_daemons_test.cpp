// The DNS relay and dynamic DNS as the supervisor runs them: the
// firmware's dnsmasq answering "lan" from a dnsmasq in "wan", and the
// device's recording inadyn.
#include <gtest/gtest.h>

#include "network/lan_support.h"
#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/services/manager.h"

namespace lum::test::network {
namespace {

// Runs the LAN services' supervisor step by step and watches the real processes it starts. A test
// writes to the LAN's registry entry or the dynamic DNS data, may send an interface event, and
// then calls check(), which acts on them. The outcome is read from process ids, the files written
// for the daemons and the log of recorded commands. The entry returned here is the registry's own,
// so setting its state changes what the next check() sees. Daemons run apart from the test, so
// tests call stop_all before the first check and at the end.
data& lan_entry(qv::zel::service& s) {
    return *s.get_arena().interface_registry.find_interface(qv::zel::interface::LAN);
}

void stop_all() {
    // Both daemons go in every case, so a process left by an earlier test cannot pass for one that
    // check() started.
    for (char const* p : {"/bin/dnsmasq", "/bin/inadyn"})
        qv::zel::kill_process(p, true, "test", false);
}

// dnsmasq once it runs in the background: the process its pid file names.
int dnsmasq_pid() {
    int pid = 0;
    // The pid file and the process search can disagree while dnsmasq moves to the background, so
    // the poll goes on until both name the same process.
    eventually([&] {
        pid = qv::zel::check_process_by_pid_file("/var/run/dnsmasq.pid");
        return pid != 0 && qv::zel::check_process("/bin/dnsmasq") == pid;
    });
    return pid;
}

// The stand-in once its wrapper has become it.
int inadyn_pid() {
    int pid = 0;
    // The assignment inside the condition keeps the pid that ended the poll. If the client never
    // appears the result is 0, which callers test for.
    eventually([&] { return (pid = qv::zel::check_process("/bin/inadyn")) != 0; });
    return pid;
}

TEST(DnsRelay, LanResolvesThroughTheDeviceAndALocalEventRestartsItOnce) {
    with_service([](qv::zel::service& s) {
        reset_ports();
        sh("ip addr add 10.10.10.10/24 dev eth0; ip -n lan addr add 10.10.10.20/24 dev lan0;"
           " ip addr add 192.0.2.1/24 dev eth1; ip -n wan addr add 192.0.2.2/24 dev wan0");
        // This server alone knows test.example, and --no-resolv keeps it from asking others. Its
        // own pid file keeps it apart from /var/run/dnsmasq.pid, which dnsmasq_pid reads.
        peer upstream("dns-upstream", "wan",
                      {"/usr/sbin/dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                       "--listen-address=192.0.2.2", "--bind-interfaces",
                       "--address=/test.example/192.0.2.77",
                       "--pid-file=/run/sim/peers/dns-upstream/dnsmasq.pid"});
        write_file("/etc/config/resolv.conf", "nameserver 192.0.2.2\n");
        stop_all();
        // An old pid file could name a process that is gone, so it is removed before the first
        // start.
        std::remove("/var/run/dnsmasq.pid");
        auto& lan = s.get_arena().lan_services;
        lan_entry(s).state = 1;
        lan.check();
        int const first = dnsmasq_pid();
        ASSERT_NE(0, first);
        EXPECT_TRUE(eventually([] {
            return has(output("ip netns exec lan dig +short +time=1 +tries=1 @10.10.10.10 test.example"),
                       "192.0.2.77");
        }));
        lan.check();
        EXPECT_EQ(first, dnsmasq_pid()) << "no request, no restart";

        // While the LAN is down the request waits.
        lan_entry(s).state = 0;
        // The event arrives while the state is 0. The next check() must neither act on the request
        // nor stop the running relay; the request is kept until the state is 1 again.
        lan.interface_event(lan_entry(s), qv::zel::interface::EVENT_STATE);
        lan.check();
        EXPECT_EQ(first, dnsmasq_pid());
        lan_entry(s).state = 1;
        lan.check();
        int const second = dnsmasq_pid();
        EXPECT_NE(0, second);
        EXPECT_NE(first, second) << "restarted";
        // The restart used up the request, so a further check() leaves the new process alone.
        lan.check();
        EXPECT_EQ(second, dnsmasq_pid()) << "once";
        EXPECT_TRUE(eventually([] {
            return has(output("ip netns exec lan dig +short +time=1 +tries=1 @10.10.10.10 test.example"),
                       "192.0.2.77");
        }));
        stop_all();
    });
}

// The stand-in's record of its last start: its arguments, or the options
// it read from its file (the password masked).
enum class inadyn_record { command_line, options_file };
std::vector<std::string> inadyn_arguments(inadyn_record what = inadyn_record::options_file) {
    // The bracket added in the search below keeps the two kinds apart: "inadyn [" does not match a
    // line that starts with "inadyn options [".
    std::string const prefix = what == inadyn_record::command_line ? "inadyn " : "inadyn options ";
    std::string last;
    std::istringstream in(read_file(commands_log()));
    // Each matching line overwrites the one before, so the latest start wins. Without a match the
    // result is an empty list.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix + "[", 0) == 0)
            last = line.substr(prefix.size());
    std::vector<std::string> args;
    // A JSON list of strings as the stand-in writes it (json.dumps).
    std::string cur;
    bool in_string = false;
    // Brackets, commas and blanks outside quotes are skipped. For example ["-u", "a\"b"] gives the
    // two arguments -u and a"b.
    for (std::size_t i = 0; i < last.size(); ++i) {
        char const c = last[i];
        if (!in_string) {
            if (c == '"') {
                in_string = true;
                cur.clear();
            }
        } else if (c == '\\' && i + 1 < last.size()) {
            // Only \n is turned into another character; after any other backslash the next
            // character is taken as it stands, which serves for quotes and backslashes.
            char const n = last[++i];
            cur += n == 'n' ? '\n' : n;
        } else if (c == '"') {
            in_string = false;
            args.push_back(cur);
        } else {
            cur += c;
        }
    }
    return args;
}

std::string cmdline_of(int pid) {
    // The kernel separates the arguments with zero bytes. As blanks, they let a search find a
    // value even if it had been split into several arguments.
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

TEST(DynamicDns, OutsideTextReachesTheClientAsOneArgumentEach) {
    // Each text would be split, fail to parse or run a command if a shell read it unquoted. Those
    // with touch would leave the marker file.
    std::string const texts[] = {"two words", "it's", "$(touch /tmp/dyn-marker)", "a;touch /tmp/dyn-marker",
                                 "`touch /tmp/dyn-marker`"};
    for (auto const& t : texts) {
        with_service([&](qv::zel::service& s) {
            stop_all();
            std::remove(commands_log().c_str());
            std::remove("/tmp/dyn-marker");
            // The cache file is created here so that its removal by the start can be seen.
            write_file("/tmp/inadyn_ip.cache", "1.2.3.4");
            auto& lan = s.get_arena().lan_services;
            auto& d = lan.dyndns;
            d.enabled = true;
            d.provider = 1;
            // The prefixes tell the three values apart and put a blank into each of them, even
            // where the text has none.
            d.user = "u " + t;
            d.password = "p " + t;
            d.host = "h " + t;
            lan.check();
            int const pid = inadyn_pid();
            ASSERT_NE(0, pid) << t;
            EXPECT_TRUE(eventually([] { return has(read_file(commands_log()), "inadyn config default@dyndns.org: ok"); }));
            // The account only in root's file, never on a command line.
            EXPECT_EQ((std::vector<std::string>{"--input_file", "/var/run/inadyn.conf"}),
                      inadyn_arguments(inadyn_record::command_line));
            EXPECT_EQ(0600, mode_of("/var/run/inadyn.conf"));
            // The blank after the first p is written with a backslash, which keeps the password
            // one word of the file.
            EXPECT_TRUE(has(read_file("/var/run/inadyn.conf"), "-p p\\ "));
            EXPECT_FALSE(has(cmdline_of(pid), "p " + t)) << cmdline_of(pid);
            EXPECT_FALSE(has(read_file(commands_log()), "p " + t)) << t;
            // The mask is as long as the password: two characters for "p " and the rest for the
            // text, so "it's" gives six stars.
            EXPECT_EQ((std::vector<std::string>{"--syslog", "--update_period_sec", "3600", "--dyndns_system",
                                                "default@dyndns.org", "-u", "u " + t, "-p",
                                                std::string(t.size() + 2, '*'), "-a", "h " + t}),
                      inadyn_arguments())
                << t;
            EXPECT_FALSE(exists("/tmp/dyn-marker")) << t;
            EXPECT_FALSE(exists("/tmp/inadyn_ip.cache")) << "removed before the start";
            EXPECT_EQ(0600, mode_of("/var/run/inadyn/inadyn.conf"));
            EXPECT_TRUE(has(read_file("/var/run/inadyn/inadyn.conf"), "hostname = \"h " + t + "\""));
            stop_all();
        });
    }
}

// The service on with user "u" and host "h.example.org".
void switch_on(qv::zel::services::dyndns_data& d, std::string const& password) {
    // The provider is left as it is; a test that needs a certain one sets it itself.
    d.enabled = true;
    d.user = "u";
    d.password = password;
    d.host = "h.example.org";
}

TEST(DynamicDns, AnAccountItCannotCarryStartsNothingAndIsReportedOnce) {
    with_service([](qv::zel::service& s) {
        stop_all();
        auto& lan = s.get_arena().lan_services;
        auto& d = lan.dyndns;
        // The line end inside the password would begin a new line in the options file.
        switch_on(d, "p\nq");
        std::string const refusal = "DYNDNS: the password holds a control character; inadyn not started";
        service_output().take();
        constexpr int checks = 5;
        for (int i = 0; i < checks; ++i)
            lan.check();
        EXPECT_EQ(0, qv::zel::check_process("/bin/inadyn"));
        std::string const said = service_output().take();
        EXPECT_TRUE(has(said, refusal)) << said;
        // The first and the last place of the message are the same, so it occurs exactly once in
        // the five checks.
        EXPECT_EQ(said.find(refusal), said.rfind(refusal)) << "once while it stays: " << said;
        // Said again once the service was off and is on again with it.
        d.enabled = false;
        // The refusal is forgotten only when a check sees the service off; switching off and on
        // between two checks would not show it.
        lan.check();
        d.enabled = true;
        lan.check();
        lan.check();
        std::string const again = service_output().take();
        EXPECT_TRUE(has(again, refusal)) << again;
        EXPECT_EQ(again.find(refusal), again.rfind(refusal)) << again;
        // A value it can carry starts the client.
        d.password = "p q";
        lan.check();
        EXPECT_NE(0, inadyn_pid());
        stop_all();
    });
}

TEST(DynamicDns, ARestartRequestActsAtTheNextCheck) {
    with_service([](qv::zel::service& s) {
        stop_all();
        std::remove(commands_log().c_str());
        auto& lan = s.get_arena().lan_services;
        auto& d = lan.dyndns;
        switch_on(d, "p");
        lan.check();
        int const first = inadyn_pid();
        ASSERT_NE(0, first);
        ASSERT_TRUE(eventually([] { return has(read_file(commands_log()), "inadyn config"); }));
        // The check that starts the client does not yet report it. The next one finds the process
        // and sets running.
        EXPECT_FALSE(d.running) << "not seen yet";
        lan.check();
        EXPECT_EQ(first, inadyn_pid());
        EXPECT_TRUE(d.running) << "the page's state";
        // A WAN-class event asks for it, as the pages do.
        data* wan = s.get_arena().interface_registry.register_interface(
            5, "WAN", "eth1", qv::zel::interface::interface_class::wan, true);
        d.password = "new pw";
        lan.interface_event(*wan, qv::zel::interface::EVENT_ADDRESS);
        // A restart takes two checks: this one only stops the old client, and the following one
        // starts the new one with the changed password.
        lan.check();
        EXPECT_EQ(0, qv::zel::check_process("/bin/inadyn")) << "stopped";
        EXPECT_FALSE(d.running);
        lan.check();
        int const second = inadyn_pid();
        EXPECT_NE(0, second);
        EXPECT_NE(first, second);
        // Two different places of the text mean two records. Without this wait inadyn_arguments
        // could still read the first start's.
        EXPECT_TRUE(eventually([] {
            std::string const log = read_file(commands_log());
            return log.find("inadyn config") != log.rfind("inadyn config");
        })) << "the second start's record";
        EXPECT_EQ((std::vector<std::string>{"--syslog", "--update_period_sec", "3600", "-u", "u", "-p", "******",
                                            "-a", "h.example.org"}),
                  inadyn_arguments())
            << "provider 0 names no system";
        EXPECT_TRUE(has(read_file("/var/run/inadyn.conf"), "-p new\\ pw\n")) << "rewritten";
        EXPECT_TRUE(exists("/var/run/inadyn.conf"));
        // Switching off needs a single check, which stops the client, clears running and removes
        // the options file.
        d.enabled = false;
        lan.check();
        EXPECT_EQ(0, qv::zel::check_process("/bin/inadyn"));
        EXPECT_FALSE(d.running);
        EXPECT_FALSE(exists("/var/run/inadyn.conf")) << "the account goes with the service";
        stop_all();
    });
}

}  // namespace
}  // namespace lum::test::network
