// The router inside the simulated device, on a service of its own with
// ports of its own (veth pairs, the far ends in the namespaces "lan" and
// "wan"):
// - 150 static routes applied by execute_static_routes (one route command
//   each through the launcher) against ip -batch of the same routes, also
//   through the launcher: both times and their ratio;
// - failover: from the WAN's peer end pulled down to the metric-0 default
//   route gone from the kernel, with the monitor running; the pulls spread
//   over the check interval; the median of ten against the 10-s periodic
//   check that bounds it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/zel/interface/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/router/route_table.h"
#include "qv/zel/service.h"

using steady = std::chrono::steady_clock;
namespace ifc = qv::zel::interface;
namespace rt = qv::zel::router;

namespace {

constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=192.0.2.2;t=1500";
constexpr char const* batch = "/tmp/routes-bench.batch";
constexpr int static_count = 150;
constexpr int up_tries = 300;
constexpr auto pause = std::chrono::milliseconds(100);
constexpr auto poll = std::chrono::milliseconds(5);
constexpr double check_bound_s = 10.0;
constexpr int failovers = 10;

bool run(std::string const& command) {
    qv::zel::process p;
    return p.start(command.c_str()) && p.get_retval() == 0;
}

bool up(ifc::manager& m, int id) {
    lum::os::mutex_guard g(m.mutex());
    ifc::data const* e = m.find_interface(id);
    return e && e->state == ifc::UP && e->live_address.is_valid_and_nonzero();
}

bool primary_installed() {
    std::ifstream in("/proc/net/route");
    std::stringstream text;
    text << in.rdbuf();
    return rt::find_default_route(text.str(), 0).has_value();
}

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

template <typename Done>
bool wait_for(Done done, std::chrono::seconds limit) {
    auto const end = steady::now() + limit;
    while (!done())
        if (steady::now() > end)
            return false;
        else
            std::this_thread::sleep_for(poll);
    return true;
}

struct unit {
    qv::zel::service* service = nullptr;
    bool ready = false;
    char const* failed = "the interfaces never came up";
};

// The ports, the service with the primary on the WAN and 150 static
// routes through the WAN's gateway, its interfaces up; made once.
unit& prepare() {
    static unit u;
    if (u.service)
        return u;
    ::setenv("LUM_FACTORY_DATA", wan_board, 1);
    u.service = new qv::zel::service("/web");   // lives until the end
    auto& a = u.service->get_arena();
    // (one launcher command holds at most 255 characters)
    bool const ports =
        run("ip netns add lan && ip netns add wan") &&
        run("ip link add eth0 type veth peer name lan0 && ip link add eth1 type veth peer name wan0") &&
        run("ip link set lan0 netns lan && ip link set wan0 netns wan") &&
        run("ip -n lan addr add 10.10.10.1/24 dev lan0 && ip -n wan addr add 192.0.2.2/24 dev wan0") &&
        run("ip -n lan link set lan0 up && ip -n wan link set wan0 up") &&
        run("ip link set eth0 up && ip link set eth1 up");
    if (!ports) {
        u.failed = "the ports";
        return u;
    }
    a.config.get("iface-WAN")->set(wan_static);
    a.config.get("router-conf")->set("d=5;e=1;g=0.0.0.0");
    u.service->read_config();
    auto& list = a.router.get_data().static_routes;
    std::ofstream out(batch, std::ios::trunc);
    for (int i = 0; i < static_count; ++i) {
        lum::os::mutex_guard g(list.mutex());
        rt::static_route& r = *list[list.add()];
        std::string const target = "172." + std::to_string(16 + i / 250) + "." + std::to_string(i % 250) + ".0";
        r.target = lum::tcpip::address(target.c_str());
        r.netmask = lum::tcpip::address("255.255.255.0");
        r.interface = ifc::NONE;
        r.gateway = lum::tcpip::address("192.0.2.2");
        r.metric = 3;
        if (r.validate() != 0) {
            u.failed = "a static route";
            return u;
        }
        out << "route replace " << target << "/24 via 192.0.2.2 metric 3\n";
    }
    out.close();
    a.firewall.start();
    a.interface_registry.set_configuration(true);
    for (int i = 0; i < up_tries && !u.ready; ++i) {
        a.interface_registry.check();
        u.ready = up(a.interface_registry, ifc::LAN) && up(a.interface_registry, ifc::WAN_PORT);
        if (!u.ready)
            std::this_thread::sleep_for(pause);
    }
    return u;
}

void BM_StaticRoutes(benchmark::State& state) {
    unit& u = prepare();
    if (!u.ready) {
        state.SkipWithError(u.failed);
        return;
    }
    auto& router = u.service->get_arena().router;
    std::string const batch_command = std::string("/bin/ip -force -batch ") + batch;
    double routes = 0;
    double batched = 0;
    for (auto _ : state) {
        auto const t0 = steady::now();
        router.execute_static_routes();
        routes += seconds_since(t0);
        auto const t1 = steady::now();
        if (!run(batch_command)) {
            state.SkipWithError("ip -batch");
            return;
        }
        batched += seconds_since(t1);
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["routes_ms"] = routes / n * 1e3;
    state.counters["batch_ms"] = batched / n * 1e3;
    state.counters["ratio"] = routes / batched;
}
BENCHMARK(BM_StaticRoutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// With the monitor running: the peer's end down, the time until the
// metric-0 route is gone; then the link back and its route back (not timed).
void BM_Failover(benchmark::State& state) {
    unit& u = prepare();
    if (!u.ready) {
        state.SkipWithError(u.failed);
        return;
    }
    static bool started = false;
    if (!started) {
        started = true;
        u.service->post();
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
        std::thread([s = u.service] {
            std::ostringstream console;
            s->start(console);
        }).detach();
    }
    std::vector<double> samples;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!wait_for(primary_installed, std::chrono::seconds(60))) {
            state.SkipWithError("the primary route never came");
            return;
        }
        // The route came back at a check: the pulls are spread over the
        // next check interval, so the samples see every phase of it.
        std::this_thread::sleep_for(std::chrono::duration<double>(check_bound_s * n++ / failovers));
        state.ResumeTiming();
        auto const t0 = steady::now();
        run("ip -n wan link set wan0 down");
        if (!wait_for([] { return !primary_installed(); }, std::chrono::seconds(60))) {
            state.SkipWithError("the primary route never went");
            return;
        }
        samples.push_back(seconds_since(t0));
        run("ip -n wan link set wan0 up");
    }
    std::sort(samples.begin(), samples.end());
    double const median = (samples[samples.size() / 2] + samples[(samples.size() - 1) / 2]) / 2;
    state.counters["median_ms"] = median * 1e3;
    state.counters["max_ms"] = samples.back() * 1e3;
    state.counters["of_check_bound"] = median / check_bound_s;
}
BENCHMARK(BM_Failover)->Unit(benchmark::kMillisecond)->Iterations(failovers);

}  // namespace
