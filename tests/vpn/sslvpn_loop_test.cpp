// The SSL VPN's loop against a stand-in for OpenVPN that plays the
// management port with scripted answers, with the loop's clock and
// pauses in the test's hands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/vpn/config_file.h"
#include "qv/zel/vpn/manager.h"
#include "support/checks.h"
#include "support/device.h"
#include "vpn/sslvpn_support.h"

namespace {

using namespace qv::zel::vpn;
using lum::test::eventually;
using lum::test::read_file;
using lum::test::sslvpn::state_of;

constexpr char const* stand_in_dir = "/run/sim/openvpn-stand-in";
constexpr char const* pki = "/tmp/sslvpn-loop-pki";

std::vector<std::string> stand_in_log() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(std::string(stand_in_dir) + "/log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int count(std::string const& line) {
    int n = 0;
    for (auto const& l : stand_in_log())
        n += l == line;
    return n;
}

void script(std::string const& text) {
    std::ofstream(std::string(stand_in_dir) + "/script.new") << text;
    std::rename((std::string(stand_in_dir) + "/script.new").c_str(),
                (std::string(stand_in_dir) + "/script").c_str());
}

// A start of the stand-in not yet known by its name: its shell, its
// wrapper, or an exec between the two.
bool openvpn_starting() {
    return lum::test::start_on_its_way(
        {"sh -c /bin/openvpn", "/bin/sh -c /bin/openvpn", "/bin/bash /bin/openvpn"});
}

struct Loop : ::testing::Test {
    static void SetUpTestSuite() { lum::test::sslvpn::make_pki(pki); }
    void SetUp() override {
        std::system(("rm -rf " + std::string(stand_in_dir) + "; mkdir -p " + stand_in_dir).c_str());
        // /bin/openvpn is the stand-in for these tests (argv[0] as the
        // loop's stop by command line finds it).
        ::unlink("/bin/openvpn");
        std::ofstream("/bin/openvpn") << "#!/bin/bash\nexec -a /bin/openvpn /usr/bin/python3 "
                                      << lum::test::source_dir() << "/tests/vpn/openvpn_stand_in.py \"$@\"\n";
        ::chmod("/bin/openvpn", 0755);
        script("state=1703000000,WAIT,,,,,,\\r\\nEND\\r\\n\nstatus=END\\r\\n\n");
    }
    void TearDown() override {
        qv::zel::kill_process("/bin/openvpn", true, "test", false);
        ::unlink("/bin/openvpn");
        ::symlink("/usr/sbin/openvpn", "/bin/openvpn");
    }
};

// Runs the scenario with a started VPN client over the stand-in: quick
// pauses, the loop's uptime from `clock`.
template <typename Scenario>
void with_client(std::atomic<unsigned long>& clock, manager::timing timing, Scenario scenario) {
    lum::test::own_service_options options;
    options.before = [] { qv::zel::set_kill_poll_interval(20000); };
    lum::test::with_own_service(options, [&](qv::zel::service& s) {
        auto& a = s.get_arena();
        ASSERT_TRUE(a.ssl_vpn);
        ASSERT_GE(lum::test::sslvpn::import_client(a, pki), 0);
        timing.uptime = [&clock] { return clock.load(); };
        a.ssl_vpn->set_timing(timing);
        lum::test::sslvpn::set_client(*a.ssl_vpn, "192.0.2.2");
        a.ssl_vpn->start();
        scenario(s, *a.ssl_vpn);
    });
}

manager::timing quick() {
    manager::timing t;
    t.idle_pause_us = 20000;
    t.cycle_pause_us = 20000;
    t.read_timeout_us = 100000;
    return t;
}

TEST_F(Loop, StateRecordsMoveTheState) {
    std::atomic<unsigned long> clock{1000};
    with_client(clock, quick(), [&](qv::zel::service&, manager& m) {
        ASSERT_TRUE(eventually([] { return count("start /tmp/config/vpn-conf") == 1; }));
        EXPECT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        EXPECT_EQ(m.errored(), 2);
        struct row {
            char const* answer;
            int state;
        };
        for (auto const& r : std::vector<row>{
                 {"1703000000,AUTH,,,,\\r\\nEND\\r\\n", authenticating},
                 {"1703000000,NOT_A_STATE,,,\\r\\nEND\\r\\n", connecting},
                 // split across two sends, and a line without a digit first
                 {"junk,CONNECTED,,\\r\\n17030000|00,ASSIGN_IP,,10.8.0.6,\\r\\nEND\\r\\n", assigning_ip},
                 {"1703000000,WAIT,,\\nEND\\n", waiting}}) {
            script(std::string("state=") + r.answer + "\n");
            EXPECT_TRUE(eventually([&] { return state_of(m) == r.state; })) << r.answer << " " << state_of(m);
        }
        // CONNECTED sets up-since once.
        script("state=1703000000,CONNECTED,SUCCESS,10.8.0.6,192.0.2.2,1194,,\\r\\nEND\\r\\n\n");
        ASSERT_TRUE(eventually([&] { return state_of(m) == connected; }));
        EXPECT_EQ(m.errored(), 1);
        clock = 1100;
        unsigned long const cycles = m.cycles();
        ASSERT_TRUE(eventually([&] { return m.cycles() > cycles + 2; }));
        std::ostringstream line;
        m.status_logging(line);
        EXPECT_EQ(line.str(), "STATUS: SSL VPN: state up, IP 0.0.0.0, uptime 100\n");
        std::string text = "LAN:Up (10.10.10.10)";
        m.status_as_string(text, false);
        EXPECT_EQ(text, "LAN:Up (10.10.10.10), SSL VPN:Up (0.0.0.0)");
        // Only "state" is asked in client mode; one OpenVPN all along (a
        // start the loop's quick checks made while the first was still its
        // wrapper ended at once, "port taken").
        for (auto const& l : stand_in_log())
            EXPECT_TRUE(l.rfind("start ", 0) == 0 || l.rfind("port taken ", 0) == 0 ||
                        l == "cmd state" || l == "greeting")
                << l;
        EXPECT_EQ(count("start /tmp/config/vpn-conf"), 1);
    });
}

TEST_F(Loop, AnsweredCyclesRunWithoutThePause) {
    std::atomic<unsigned long> clock{1000};
    with_client(clock, quick(), [&](qv::zel::service&, manager& m) {
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        // From now on a cycle that paused would not end in the test's time:
        // answered cycles end with the read's time-out and go on at once.
        manager::timing t = quick();
        t.cycle_pause_us = 3600000000ul;
        t.uptime = [&clock] { return clock.load(); };
        m.set_timing(t);
        int const asked = count("cmd state");
        EXPECT_TRUE(eventually([&] { return count("cmd state") >= asked + 5; }));
    });
}

TEST_F(Loop, ServerModeAsksForTheClientListEveryOtherCycle) {
    std::atomic<unsigned long> clock{1000};
    with_client(clock, quick(), [&](qv::zel::service&, manager& m) {
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        // The client's one OpenVPN is all there is: a second start still
        // on its way would outlive the restart below (which stops the one
        // found by name) with the client's settings.
        ASSERT_TRUE(eventually([] { return !openvpn_starting(); }));
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().mode = 2;
            m.settings().restart_request = true;
        }
        script("state=1703000000,CONNECTED,SUCCESS,10.8.0.1,,\\r\\nEND\\r\\n\n"
               "status=OpenVPN CLIENT LIST\\r\\nHEADER,CLIENT_LIST,Common Name,Real Address\\r\\n"
               "CLIENT_LIST,client.example,192.0.2.1:1194\\r\\nHEADER,ROUTING_TABLE,Virtual Address\\r\\nEND\\r\\n\n");
        // The commands asked after each start in server mode (the ones with
        // "status 2"); a loaded machine may add a start of its own.
        auto server_runs = [] {
            std::vector<std::vector<std::string>> runs;
            for (auto const& l : stand_in_log()) {
                if (l == "start /tmp/config/vpn-conf")
                    runs.emplace_back();
                else if (l.rfind("cmd ", 0) == 0 && !runs.empty())
                    runs.back().push_back(l);
            }
            runs.erase(std::remove_if(runs.begin(), runs.end(),
                                      [](auto const& r) {
                                          return std::find(r.begin(), r.end(), "cmd status 2") ==
                                                 r.end();
                                      }),
                       runs.end());
            return runs;
        };
        ASSERT_TRUE(eventually([&] {
            auto const runs = server_runs();
            return std::any_of(runs.begin(), runs.end(), [](auto const& r) { return r.size() >= 4; }) &&
                   count("cmd status 2") >= 3;
        })) << read_file(std::string(stand_in_dir) + "/log");
        EXPECT_NE(read_file(config_path).rfind("client\n", 0), 0u);
        EXPECT_EQ(state_of(m), connected);
        // after the restart's start: state, status 2, state, status 2 ...
        for (auto const& asked : server_runs())
            for (std::size_t i = 0; i + 1 < asked.size(); ++i)
                EXPECT_NE(asked[i], asked[i + 1]) << i << read_file(std::string(stand_in_dir) + "/log");
        std::string text;
        m.status_as_string(text, true);
        EXPECT_EQ(text, "SSL VPN: Up (0.0.0.0)\n");
    });
}

TEST_F(Loop, RestartsAndStops) {
    std::atomic<unsigned long> clock{1000};
    with_client(clock, quick(), [&](qv::zel::service& s, manager& m) {
        auto& a = s.get_arena();
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        // Not connected for more than 900 s on the loop's clock.
        clock = 1000 + 899;
        unsigned long const cycles = m.cycles();
        ASSERT_TRUE(eventually([&] { return m.cycles() > cycles + 2; }));
        EXPECT_EQ(count("start /tmp/config/vpn-conf"), 1);
        clock = 1000 + 902;
        EXPECT_TRUE(eventually([] { return count("start /tmp/config/vpn-conf") == 2; }));
        EXPECT_NE(lum::test::service_output().text().find(
                      "SSL VPN: timeout waiting for VPN to connect, restarting."),
                  std::string::npos);

        // The restart request of the VPN control.
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        s.vpn_control(qv::zel::service_controls::restart, "SSL");
        EXPECT_TRUE(eventually([] { return count("start /tmp/config/vpn-conf") == 3; }));
        s.vpn_control(qv::zel::service_controls::restart, "IPSEC");
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));

        // A new Loopback address: OpenVPN binds to it.
        qv::zel::interface::data* loopback = a.interface_registry.find_interface(qv::zel::interface::LOOPBACK);
        ASSERT_TRUE(loopback);
        {
            lum::os::mutex_guard g(loopback->lock);
            loopback->applied_mode = qv::zel::interface::MODE_STATIC;
            loopback->live_address.set_address("10.99.9.9");
        }
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().use_loopback = true;
        }
        // (The registry may evaluate the entry again meanwhile: judged by
        // the OpenVPN that started on the new address.)
        EXPECT_TRUE(eventually([] { return count("local 10.99.9.9") >= 1; }))
            << lum::test::service_output().text();
        EXPECT_NE(lum::test::service_output().text().find("SSL VPN: Loopback interface has changed address"),
                  std::string::npos);

        // Disabled: OpenVPN is stopped.
        s.vpn_control(qv::zel::service_controls::stop, "ALL");
        EXPECT_TRUE(eventually([&] { return state_of(m) == disabled && qv::zel::check_process("/bin/openvpn") == 0; }));
        EXPECT_EQ(m.errored(), 0);
        std::ostringstream line;
        m.status_logging(line);
        EXPECT_EQ(line.str(), "");
    });
}

TEST_F(Loop, InvalidSettingsStartNothing) {
    std::atomic<unsigned long> clock{1000};
    with_client(clock, quick(), [&](qv::zel::service&, manager& m) {
        ASSERT_TRUE(eventually([&] { return state_of(m) == waiting; }));
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().remote_address_record[0].set("192.0.2.2\nscript-security 3");
            m.settings().restart_request = true;
        }
        EXPECT_TRUE(eventually([&] { return state_of(m) == config_error; }));
        // Judged from the refusal on: a loaded machine may have started the
        // stand-in twice before it (a cycle that came before the first had
        // shown up in the process list).
        int const starts = count("start /tmp/config/vpn-conf");
        unsigned long const cycles = m.cycles();
        ASSERT_TRUE(eventually([&] { return m.cycles() > cycles + 2; }));
        lum::os::mutex_guard g(m.mutex());
        EXPECT_EQ(m.settings().error_code, no_remote);
        EXPECT_EQ(count("start /tmp/config/vpn-conf"), starts);
        EXPECT_EQ(read_file(config_path).find("script-security 3"), std::string::npos);
    });
}

TEST_F(Loop, ValidationAndTheDefaultStore) {
    lum::test::with_own_service([&](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::os::mutex_guard g(a.ssl_vpn->mutex());
        data& d = a.ssl_vpn->settings();
        d.mode = 0;
        EXPECT_FALSE(d.validate_config(a.certificates));
        EXPECT_EQ(d.error_code, no_remote);
        EXPECT_EQ(d.mode, 1);
        d.remote_address_record[1].set("192.0.2.2");
        EXPECT_FALSE(d.validate_config(a.certificates));
        EXPECT_EQ(d.error_code, no_certificate_store);
        // A store: the one of the smallest index stands in for a name that
        // matches none, and its name is written into the record.
        ASSERT_GE(lum::test::sslvpn::import_client(a, pki), 0);
        d.store_name_record.set("no.such.store");
        EXPECT_TRUE(d.validate_config(a.certificates));
        EXPECT_STREQ(d.store_name_record.peek(), "client.example");
        d.user_auth = true;
        d.user = "bob";
        EXPECT_FALSE(d.validate_config(a.certificates));
        EXPECT_EQ(d.error_code, no_credentials);
        d.password = "pw";
        EXPECT_TRUE(d.validate_config(a.certificates) && d.valid);
        // Nothing is written for settings that cannot run.
        ::unlink(config_path);
        d.remote_address_record[1].set("");
        lum::tcpip::address none;
        EXPECT_FALSE(build_config_file(d, a.certificates, none));
        EXPECT_TRUE(read_file(config_path).empty());
    });
}

}  // namespace
