// A reconfiguration of the agent thread: from the raise (another thread,
// as the shell's or the web's "reconfig") to the restart notification at
// snmptrapd.  Counter median_ms; the agent looks at the flag at least
// every half second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/snmp/config.h"
#include "qv/zel/SNMP.h"
#include "snmp/peers.h"
#include "support/checks.h"

namespace {

namespace peers = lum::test::snmp;
using steady = std::chrono::steady_clock;

// Brings up one agent that sends its notifications to a local receiver, then raises
// reconfigurations one at a time and waits for each restart notification to be counted. The
// constructor's outcome is kept in ready, which the benchmark checks before it measures.
struct agent {
    agent() {
        traps = std::make_unique<peers::trap_receiver>();
        store = std::make_unique<lum::configs::agent>("/tmp/bench/zel", 3, 5000, true, false, false);
        table = std::make_unique<lum::snmp::config>(*store, "/snmp/etc", ".1.3.6.1.4.1.53864.1.5",
                                                    false, 15, true);
        table->set_default_communities("harbow", "mendolk");
        table->add("trap2sink 127.0.0.1 harbow");
        qv::zel::SNMP::setup_snmpd_paths();
        // The chain stops at the first failure, so the agent is set up only after the table is
        // built; the cold start notification then proves that notifications reach the receiver.
        ready = traps->ready && table->build(false) &&
                qv::zel::SNMP::setup_qv_zel_snmpd(1, 100, "Bench (Release x)", "Bench") == 1 &&
                traps->wait_for(peers::cold_start);
    }
    std::unique_ptr<peers::trap_receiver> traps;
    std::unique_ptr<lum::configs::agent> store;
    std::unique_ptr<lum::snmp::config> table;
    bool ready = false;
};

void Reconfig(benchmark::State& state) {
    // Never deleted, so later calls of this function reuse the running agent.
    static agent* a = new agent;   // one agent per process
    if (!a->ready) {
        state.SkipWithError("the agent did not start");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        // Read before the raise, or a quick restart could already be in the count and the wait
        // would miss it.
        int const before = a->traps->count(peers::restart);
        auto const start = steady::now();
        qv::zel::SNMP::qv_zel_snmpd_reconfig();
        if (!lum::test::eventually([&] { return a->traps->count(peers::restart) > before; },
                                   10000)) {
            state.SkipWithError("no restart notification");
            return;
        }
        double const t = std::chrono::duration<double>(steady::now() - start).count();
        times.push_back(t);
        state.SetIterationTime(t);
    }
    std::sort(times.begin(), times.end());
    // With 30 samples this is index 15, the upper of the two middle values; 0.25 s is reported as
    // 250.
    state.counters["median_ms"] = times[times.size() / 2] * 1000;
    state.counters["max_ms"] = times.back() * 1000;
    state.counters["goal_ms"] = 500;
}
// The fixed count also keeps times from being empty when the median and maximum are read.
BENCHMARK(Reconfig)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
