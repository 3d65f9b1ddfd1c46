// The firewall's full reload on its largest rule set (every kind of
// setting, the LAN and the WAN port up), inside the simulated device on a
// service of its own: every rule one iptables command through the
// launcher, as the monitor runs it, against iptables-restore of the same
// rule set (its own iptables-save output) through the launcher.
// Counters: both times, their ratio, the number of rule commands and the
// cost of one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "network/firewall_fixtures.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/service.h"

using steady = std::chrono::steady_clock;
namespace ifc = qv::zel::interface;

namespace {

constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=0.0.0.0;t=1500";
constexpr char const* saved = "/tmp/firewall-bench.rules";
constexpr int up_tries = 300;
constexpr auto up_pause = std::chrono::milliseconds(100);

bool run(std::string const& command) {
    qv::zel::process p;   // the service's child reaper takes every child
    return p.start(command.c_str()) && p.get_retval() == 0;
}

bool up(ifc::manager& m, int id) {
    lum::os::mutex_guard g(m.mutex());
    ifc::data const* e = m.find_interface(id);
    return e && e->state == ifc::UP && e->live_address.is_valid_and_nonzero();
}

struct unit {
    qv::zel::service* service = nullptr;
    qv::zel::firewall::service_access* daemon = nullptr;
    bool ready = false;
};

// The ports (veth pairs of the device's own), the service and its
// settings, started as the service starts the firewall; made once.
unit prepare() {
    unit u;
    ::setenv("LUM_FACTORY_DATA", wan_board, 1);
    u.service = new qv::zel::service("/web");   // lives until the end
    auto& a = u.service->get_arena();
    if (!run("ip link add eth0 type veth peer name lan0 && ip link add eth1 type veth peer name wan0"
             " && for d in eth0 lan0 eth1 wan0; do ip link set $d up; done"))
        return u;
    u.daemon = new qv::zel::firewall::service_access(a.config, "Test");
    lum::test::firewall::register_test_daemon(a.firewall, *u.daemon);
    a.config.get("iface-WAN")->set(wan_static);
    u.service->read_config();
    if (lum::test::firewall::every_kind_of_setting(a.firewall, *u.daemon) != 0)
        return u;
    a.firewall.start();
    a.interface_registry.set_configuration(true);
    for (int i = 0; i < up_tries && !u.ready; ++i) {
        a.interface_registry.check();
        u.ready = up(a.interface_registry, ifc::LAN) && up(a.interface_registry, ifc::WAN_PORT);
        if (!u.ready)
            std::this_thread::sleep_for(up_pause);
    }
    return u;
}

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

void BM_FullReload(benchmark::State& state) {
    static unit const u = prepare();
    if (!u.ready) {
        state.SkipWithError("the unit's ports or settings");
        return;
    }
    auto& fw = u.service->get_arena().firewall;
    fw.execute_firewall_rules();
    if (!run(std::string("iptables-save >") + saved)) {
        state.SkipWithError("iptables-save");
        return;
    }
    std::string const restore = std::string("iptables-restore <") + saved;
    double reload = 0;
    double restored = 0;
    for (auto _ : state) {
        auto const t0 = steady::now();
        fw.execute_firewall_rules();
        reload += seconds_since(t0);
        auto const t1 = steady::now();
        if (!run(restore)) {
            state.SkipWithError("iptables-restore");
            return;
        }
        restored += seconds_since(t1);
    }
    int rules = 0;
    for (auto const& c : fw.last_rules())
        rules += c.rfind("/bin/iptables ", 0) == 0;
    double const n = static_cast<double>(state.iterations());
    state.counters["reload_ms"] = reload / n * 1e3;
    state.counters["restore_ms"] = restored / n * 1e3;
    state.counters["ratio"] = reload / restored;
    state.counters["rules"] = rules;
    state.counters["per_rule_us"] = rules ? reload / n / rules * 1e6 : 0;
}
BENCHMARK(BM_FullReload)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
