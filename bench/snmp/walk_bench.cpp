// Walking the standard subtrees (.1.3.6.1.2 and .1.3.6.1.6) of monitor's
// agent against Debian's snmpd in the same device, with the same
// snmpd.conf and limited to the same modules (so the same objects), on a
// unit with digital I/O (tavic-dio, unless LUM_FACTORY_DATA names
// another).  Each iteration walks both, one after the other:
//   Walk      snmpwalk (GETNEXT)
//   BulkWalk  snmpbulkwalk (GETBULK)
// Counters: objects walked, ours_ms and snmpd_ms per walk, and
// speedup = snmpd's time / ours (goal >= 1.0).
//   Enterprise  snmpwalk of the application's own subtree, which only
//               ours has: us_per_object.  ReferenceIdle: the idle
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
        ::setenv("LUM_FACTORY_DATA", "/etc/sim/boards/tavic-dio", 0);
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

constexpr char const* standard_subtrees[] = {".1.3.6.1.2", ".1.3.6.1.6"};
constexpr char const* enterprise_subtree = ".1.3.6.1.4.1.53864.1.5";

// Seconds the walks of the subtrees take, and the objects they gave.
template <std::size_t N>
double walk(char const* tool, char const* address, char const* const (&subtrees)[N],
            int& objects) {
    double seconds = 0;
    objects = 0;
    for (char const* subtree : subtrees) {
        std::string const command = std::string(tool) + " -v2c -On -m '' -c harbow " + address +
                                    " " + subtree + " 2>/dev/null | wc -l";
        auto const start = steady::now();
        std::string const lines = lum::test::command_output(command);
        seconds += std::chrono::duration<double>(steady::now() - start).count();
        objects += std::atoi(lines.c_str());
    }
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
        double const ours = walk(tool, "127.0.0.1", standard_subtrees, ours_objects);
        double const theirs = walk(tool, reference_address, standard_subtrees, theirs_objects);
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

void Enterprise(benchmark::State& state) {
    if (!both().ready) {
        state.SkipWithError("the agents did not start");
        return;
    }
    char const* const subtree[] = {enterprise_subtree};
    double total = 0;
    int objects = 0;
    for (auto _ : state) {
        double const seconds = walk("snmpwalk", "127.0.0.1", subtree, objects);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["objects"] = objects;
    state.counters["us_per_object"] =
        objects ? total / static_cast<double>(state.iterations()) / objects * 1e6 : 0;
}
BENCHMARK(Enterprise)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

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
