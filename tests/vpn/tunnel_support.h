// What the PPTP/L2TP tests share: a service of their own per scenario
// (made where /bin/pptp exists, so with the manager), the stand-ins'
// script and record, and tunnels set as the web page sets them.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/processes.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::test::vpn {

using qv::zel::pptp_l2tp::manager;
using qv::zel::pptp_l2tp::tunnel_config;

inline std::string commands_log() { return sim_log_dir() + "/commands.log"; }

// The stand-ins' record since the scenario began.
inline std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(commands_log()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The position of the first recorded line equal to `line` at or after
// `from`, or -1.
inline int position(std::string const& line, int from = 0) {
    auto const lines = recorded();
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

inline bool was_recorded(std::string const& line) { return position(line) >= 0; }

// The stand-ins' script for this scenario (/etc/sim/ppp-links.conf).
inline void script(std::string const& text) {
    std::ofstream("/etc/sim/ppp-links.conf", std::ios::trunc) << text;
}

// Kills every stand-in of the tunnels seen in one look, at any stage of
// its start (the shell that launches it, its wrapper, or the python
// program); true if any.
inline bool kill_stand_ins() {
    return lum::test::kill_processes_holding({"/etc/sim/ppp/", "/bin/pptp", "/bin/l2tpd"});
}

// Ends what the stand-ins left running, as the firmware would find it.
inline void stop_stand_ins() {
    for (int n = 0; n < manager::tunnels; ++n)
        qv::zel::kill_process_by_pid_file(("/var/run/pptp." + std::to_string(n) + ".pid").c_str(),
                                          true);
    qv::zel::kill_process("/bin/l2tpd", true, "test", false);
    // and a start of the loop's quick checks made while the first was still
    // its wrapper: it has no pid file, and its link would stay
    kill_stand_ins();
    for (int id = 20; id <= 22; ++id) {
        std::string const device = "ppp" + std::to_string(id);
        qv::zel::kill_process_by_pid_file(("/var/run/" + device + ".pid").c_str(), true);
        // a link goes with its program
        EXPECT_TRUE(eventually([&] { return !network::exists("/sys/class/net/" + device); }));
        std::remove(("/var/run/" + device + ".resolv").c_str());
        std::remove(("/tmp/ifev." + device).c_str());
    }
}

// Kills every stand-in still around, also one whose start was still under
// way when its scenario ended (it has no pid file yet and would otherwise
// write its record into the next scenario's), until none is left.
inline void sweep_stand_ins() {
    int quiet_scans = 0;
    for (int scan = 0; scan < 200 && quiet_scans < 3; ++scan) {
        quiet_scans = kill_stand_ins() ? 0 : quiet_scans + 1;
        ::usleep(50000);
    }
    for (int id = 20; id <= 22; ++id) {
        std::string const device = "ppp" + std::to_string(id);
        EXPECT_TRUE(eventually([&] { return !network::exists("/sys/class/net/" + device); }));
        std::remove(("/var/run/" + device + ".pid").c_str());
    }
    for (int n = 0; n < manager::tunnels; ++n)
        std::remove(("/var/run/pptp." + std::to_string(n) + ".pid").c_str());
}

// Waits for the stand-ins to record the line.
inline bool records(std::string const& line, int from = 0) {
    return eventually([&] { return position(line, from) >= 0; });
}

// A tunnel as the page leaves it: settings, validated, enabled.
inline void set_tunnel(tunnel_config& t, char const* name, int type, char const* host,
                       char const* user = "bob", char const* password = "pw") {
    t.name = name;
    t.type = type;
    t.host = host;
    t.user = user;
    t.password = password;
    t.enabled = true;
    ASSERT_EQ(t.validate(), 0) << name;
}

struct fake_uptime {
    unsigned long now = 1000;
};

constexpr unsigned long stand_in_kill_poll_us = 200000;

// Runs scenario(service, manager, clock) in a service of its own with
// short pauses and an injected uptime; what the stand-ins left is ended.
template <typename Scenario>
void with_manager(Scenario scenario) {
    sweep_stand_ins();
    std::remove(commands_log().c_str());
    std::remove("/etc/sim/ppp-links.conf");
    lum::test::own_service_options own;
    own.before = [] {
        // 11 checks 200 ms apart: the python stand-ins get 2.2 s to end on
        // SIGTERM before SIGKILL, enough on a loaded or sanitized run.
        qv::zel::set_kill_poll_interval(stand_in_kill_poll_us);
        qv::zel::process_manager::set_timing({300000, 100000, 20000});
    };
    lum::test::with_own_service(own, [&](qv::zel::service& s) {
        s.get_arena().interface_registry.set_timing({1000});
        auto* m = s.get_arena().pptp_l2tp.get();
        ASSERT_NE(m, nullptr) << "the service makes the manager where /bin/pptp exists";
        auto* c = new fake_uptime;   // lives with the child
        m->set_timing({0, [c] { return c->now; }});
        scenario(s, *m, *c);
        stop_stand_ins();
    });
    stop_stand_ins();
    sweep_stand_ins();
}

}  // namespace lum::test::vpn
