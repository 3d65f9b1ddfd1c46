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
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/monitor_process.h"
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
    if (!lum::test::eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 5000)) {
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

}  // namespace

// The hook's failure is the daemon's to report; the agent serves the
// standard objects all the same.
TEST(DaemonAgent, FailingHookLeavesTheStandardObjects) {
    std::fflush(nullptr);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::cout.rdbuf(&printed);
        qv::zel::service::set_snmp_vars_maker(failing_mib);
        auto* s = new qv::zel::service("/web");   // lives until the child ends
        s->read_config();
        s->post();
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        std::thread([s] {
            std::ostream console(&printed);
            s->start(console);
        }).detach();
        bool const serving =
            lum::test::eventually([] { return qv::zel::SNMP::agent_serving(); }, 30000);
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
