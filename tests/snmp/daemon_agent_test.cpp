// The agent as monitor starts it: the SNMP port taken ends the daemon, and
// a failing MIB hook leaves the standard objects served.  Each scenario
// runs in a process of its own (one agent per process).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/monitor_process.h"
#include "lum/platform/sensor_model.h"
#include "qv/zel/arena.h"
#include "qv/zel/snmp/oid_builder.h"
#include "qv/zel/snmp/traps.h"
#include "qv/zel/SNMP.h"
#include "qv/zel/service.h"
#include "shell/capture.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

namespace peers = lum::test::snmp;

bool udp_port_held(char const* hex_port) {
    return lum::test::read_file("/proc/net/udp").find(std::string(":") + hex_port + " ") !=
           std::string::npos;
}

// Runs monitor with /dev/null as its input; its output and exit status.
struct monitor_run {
    std::string output;
    int status = -1;
};

monitor_run run_monitor(int limit_ms) {
    monitor_run r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::string program = lum::test::monitor_path();
        ::execl(program.c_str(), program.c_str(), "-w", "/web", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int st = 0;
    // the output ends a moment before the process may be reaped
    if (!lum::test::eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return r;
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

// Another program on UDP 161: the agent cannot listen, and the daemon
// ends with status 1 (the device stops; it does not restart).
TEST(DaemonAgent, PortTakenEndsMonitor) {
    peers::peer holder("socat -u UDP4-RECV:161,reuseaddr=0 /dev/null", "/tmp/socat-161.out");
    ASSERT_TRUE(lum::test::eventually([] { return udp_port_held("00A1"); }));
    monitor_run const r = run_monitor(60000);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Server Exiting with code 1"), std::string::npos) << r.output;
    // nothing of a normal end ran: the start sequence never got back
    EXPECT_EQ(r.output.find("snmpd setup failure"), std::string::npos) << r.output;
}

namespace {

void failing_mib(qv::zel::arena&) { throw std::runtime_error("no objects"); }

lum::test::capture_buf printed;

// In a child: the root service made, read, self-tested, `before_start`
// applied and started as main does, on a thread of its own; it lives
// until the child ends.  True once the agent serves.
template <typename F>
bool start_real_service(F before_start) {
    std::cout.rdbuf(&printed);
    auto* s = new qv::zel::service("/web");
    s->read_config();
    s->post();
    before_start(*s);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::thread([s] {
        std::ostream console(&printed);
        s->start(console);
    }).detach();
    return lum::test::eventually([] { return qv::zel::SNMP::agent_serving(); });
}

}  // namespace

// The hook's failure is the daemon's to report; the agent serves the
// standard objects all the same.
TEST(DaemonAgent, FailingHookLeavesTheStandardObjects) {
    std::fflush(nullptr);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qv::zel::service::set_snmp_vars_maker(failing_mib);
        bool const serving = start_real_service([](qv::zel::service&) {});
        bool const said = printed.wait_for("INIT: snmp failed to start", std::chrono::seconds(5));
        std::string const name = peers::get("harbow", ".1.3.6.1.2.1.1.5.0");
        bool const answered = name.find("STRING: \"Quorvane Lomar\"") != std::string::npos;
        if (!serving || !said || !answered)
            std::fprintf(stderr, "serving %d, said %d, answered %s\n%s\n", serving, said,
                         name.c_str(), printed.text().c_str());
        std::fflush(nullptr);
        std::_Exit(serving && said && answered ? 0 : 1);
    }
    int status = 0;
    bool ended = lum::test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                       120000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child said why above";
}

namespace {

// Runs `child` in a forked process, whose exit status says whether it
// passed (0).
template <typename F>
pid_t start_child(F child) {
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        int const code = child();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return pid;
}

int child_status(pid_t pid) {
    int status = 0;
    if (!lum::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The temperature alarm's SNMP output through the sensor model and the
// shared limiter: twelve changes inside the window give ten "tempTrap".
TEST(DaemonAgent, TemperatureTrapsThroughTheSensorAndTheLimiter) {
    namespace sensors = lum::platform::sensor_model;
    peers::trap_receiver traps;
    ASSERT_TRUE(traps.ready);
    std::string const temp_trap = "OID: .1.3.6.1.4.1.53864.1.5.20.0.2";
    std::string const fence = "OID: .1.3.6.1.4.1.53864.1.5.20.0.3";
    ::unlink("/tmp/traps-counted");
    pid_t const child = start_child([] {
        ::setenv("LUM_FACTORY_DATA", "/etc/sim/boards/tavic-rev1-power", 1);
        sensors::reset();
        sensors::set(sensors::default_address, "20000\n");
        qv::zel::service* s = nullptr;
        if (!start_real_service([&](qv::zel::service& started) {
                s = &started;
                s->get_datastore().temperature_alarm.set_event_output(
                    qv::zel::events::snmp_trap, qv::zel::events::on_both);
                s->get_arena().snmp_config.add("trap2sink 127.0.0.1 harbow");
            }) ||
            !lum::test::eventually(
                [] { return qv::zel::snmp::trap_temp_state_change_oid.length() != 0; }))
            return 2;
        for (int i = 0; i < 12; ++i) {
            sensors::set(sensors::default_address, i % 2 ? "20000\n" : "60000\n");
            s->read_temperature();
        }
        // not limited: arrives after everything sent before it
        qv::zel::snmp::send_dsl_trap(false, 0, 0, false);
        return lum::test::eventually([] { return ::access("/tmp/traps-counted", F_OK) == 0; },
                                     60000)
                   ? 0
                   : 3;
    });
    ASSERT_GT(child, 0);
    // the fence comes after everything the readings sent
    bool const fenced = traps.wait_for(fence, 1, 60000);
    int const sent = traps.count(temp_trap);
    std::string const text = traps.text();
    std::ofstream("/tmp/traps-counted") << "yes\n";
    EXPECT_EQ(child_status(child), 0) << printed.text();
    ASSERT_TRUE(fenced) << text;
    EXPECT_EQ(sent, 10) << text;
    std::string const first = text.substr(text.find(temp_trap));
    EXPECT_EQ(first.substr(0, first.find('\n')),
              temp_trap + "\t.1.3.6.1.4.1.53864.1.5.2.2 = INTEGER: 60000");
}
