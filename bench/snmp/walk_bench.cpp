// Walking the whole tree of monitor's agent against Debian's snmpd in the
// same device, with the same snmpd.conf and limited to the same modules
// (so the same objects).  Each iteration walks both, one after the other:
//   Walk      snmpwalk (GETNEXT)
//   BulkWalk  snmpbulkwalk (GETBULK)
// Counters: objects walked, ours_ms and snmpd_ms per walk, and
// speedup = snmpd's time / ours (goal >= 1.0).  ReferenceIdle: the idle
// resident set of a separate snmpd, against which the agent's own is
// judged.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "daemon/monitor_process.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

namespace peers = lum::test::snmp;
using steady = std::chrono::steady_clock;

constexpr char const* reference_address = "127.0.0.1:10161";

// monitor booted as the device boots it, and the reference agent beside it.
class agents {
public:
    agents() {
        std::system("/etc/rc.device");
        monitor_ = ::fork();
        if (monitor_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string program = lum::test::monitor_path();
            ::execl(program.c_str(), program.c_str(), "-w", "/web", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ready = lum::test::eventually(
            [] {
                return lum::test::read_file("/snmp/log").find("NET-SNMP version") !=
                       std::string::npos;
            },
            20000);
        std::ofstream("/tmp/reference-snmpd.conf")
            << lum::test::read_file("/snmp/etc/snmpd.conf");
        reference_ = std::make_unique<peers::peer>(
            peers::reference_agent_command("/tmp/reference-snmpd.conf", reference_address),
            "/tmp/reference-snmpd.out");
        ready = ready && reference_->wait_for("NET-SNMP version");
    }
    ~agents() {
        reference_.reset();
        ::kill(monitor_, SIGKILL);
        ::waitpid(monitor_, nullptr, 0);
    }
    pid_t monitor() const { return monitor_; }
    bool ready = false;

private:
    pid_t monitor_ = -1;
    std::unique_ptr<peers::peer> reference_;
};

agents& both() {
    static agents* a = new agents;   // for the program's life
    return *a;
}

// Seconds one walk of the whole tree takes, and the objects it gave.
double walk(char const* tool, char const* address, int& objects) {
    std::string const command = std::string(tool) + " -v2c -On -m '' -c harbow " + address +
                                " .1 2>/dev/null | wc -l";
    auto const start = steady::now();
    std::string const lines = lum::test::command_output(command);
    double const seconds = std::chrono::duration<double>(steady::now() - start).count();
    objects = std::atoi(lines.c_str());
    return seconds;
}

void compare(benchmark::State& state, char const* tool) {
    if (!both().ready) {
        state.SkipWithError("the agents did not start");
        return;
    }
    double ours_total = 0, theirs_total = 0;
    int ours_objects = 0, theirs_objects = 0;
    for (auto _ : state) {
        double const ours = walk(tool, "127.0.0.1", ours_objects);
        double const theirs = walk(tool, reference_address, theirs_objects);
        ours_total += ours;
        theirs_total += theirs;
        state.SetIterationTime(ours);
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["objects"] = ours_objects;
    state.counters["snmpd_objects"] = theirs_objects;
    state.counters["ours_ms"] = ours_total / n * 1000;
    state.counters["snmpd_ms"] = theirs_total / n * 1000;
    state.counters["speedup"] = theirs_total / ours_total;
}

void Walk(benchmark::State& state) { compare(state, "snmpwalk"); }
BENCHMARK(Walk)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BulkWalk(benchmark::State& state) { compare(state, "snmpbulkwalk"); }
BENCHMARK(BulkWalk)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void ReferenceIdle(benchmark::State& state) {
    if (!both().ready) {
        state.SkipWithError("the agents did not start");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // its pid file holds the pid in its own namespace
        pid_t const snmpd = std::atoi(lum::test::command_output("pgrep -x snmpd").c_str());
        state.counters["snmpd_rss_kB"] = static_cast<double>(lum::test::rss_kb(snmpd));
        state.counters["monitor_rss_kB"] = static_cast<double>(lum::test::rss_kb(both().monitor()));
    }
}
BENCHMARK(ReferenceIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
