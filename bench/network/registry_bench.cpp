// The interface registry's two figures, inside the simulated device on a
// service of its own:
//  - from wake_signaler to the event popped by the thread that waits as
//    the monitor does (check_signaler(2000), then pop_events): the median
//    of 1,000, and its ratio to the 2000-ms wait it ends;
//  - check() over a full DSL unit's 27 entries (LAN on a veth port, the
//    loopback, the SSL VPN on a tun device, 8 IPsec and 5 GRE tunnels kept
//    by their owners, 3 PPTP/L2TP and 8 DSL links without their devices),
//    in microseconds per entry.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "qv/zel/interface/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/service.h"

using namespace qv::zel::interface;
using steady = std::chrono::steady_clock;

namespace {

constexpr int monitor_wait_ms = 2000;
constexpr int samples = 1000;

qv::zel::service& root() {
    static qv::zel::service* s = new qv::zel::service("/web");   // lives until the end
    return *s;
}

void BM_WakeToPop(benchmark::State& state) {
    manager& m = root().get_arena().interface_registry;
    data* tunnel = m.register_interface(GRE_FIRST, "Tunnel", "gre1", interface_class::gre, false);
    tunnel->externally_managed = true;
    m.prepare_signaler();
    std::atomic<bool> done{false};
    std::atomic<long long> popped_at{0};   // steady clock ticks of the last pop with the event
    std::thread monitor([&] {
        std::list<event_record> events;
        while (!done) {
            m.check_signaler(monitor_wait_ms);
            m.pop_events(events);
            for (auto const& r : events)
                if (r.entry == tunnel)
                    popped_at = steady::now().time_since_epoch().count();
        }
    });
    std::vector<double> latencies_us;
    for (auto _ : state) {
        latencies_us.clear();
        for (int i = 0; i < samples; ++i) {
            popped_at = 0;
            {
                lum::os::mutex_guard held(tunnel->lock);
                tunnel->pending_events |= EVENT_STATE;
            }
            auto const woken = steady::now();
            manager::wake_signaler();
            while (popped_at == 0)
                std::this_thread::yield();
            steady::duration const took(popped_at.load() - woken.time_since_epoch().count());
            latencies_us.push_back(std::chrono::duration<double, std::micro>(took).count());
        }
    }
    done = true;
    manager::wake_signaler();
    monitor.join();
    m.delete_interface(GRE_FIRST);
    std::sort(latencies_us.begin(), latencies_us.end());
    double const median = latencies_us[latencies_us.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["ratio_to_wait"] = median / (monitor_wait_ms * 1000.0);
}
BENCHMARK(BM_WakeToPop)->Iterations(1)->Unit(benchmark::kMillisecond);

// A tun device held open, so that it runs.
int open_tun(char const* name) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq r{};
    r.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    if (fd >= 0 && ::ioctl(fd, TUNSETIFF, &r) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// One entry of the full unit: its id, and what it is registered as when
// no owner of the service registered it already.
struct unit_entry {
    int id;
    std::string display_name, device_name;
    interface_class cls;
    bool externally_managed;
};

std::vector<unit_entry> full_unit() {
    std::vector<unit_entry> unit{
        {LAN, "LAN", "eth0", interface_class::local, false},
        {LOOPBACK, "Loopback", "lo", interface_class::local, false},
        {SSL_VPN, "SSL VPN", "tun0", interface_class::vpn, false},
    };
    for (int id = IPSEC_FIRST; id <= IPSEC_LAST; ++id)
        unit.push_back({id, "IPsec", "ipsec+", interface_class::vpn, true});
    for (int id = GRE_FIRST; id <= GRE_LAST; ++id) {
        std::string const device = "gre" + std::to_string(id - GRE_FIRST + 1);
        unit.push_back({id, "Tunnel " + device, device, interface_class::gre, true});
    }
    for (int id = PPTP_L2TP_FIRST; id <= PPTP_L2TP_LAST; ++id)
        unit.push_back({id, "XXX", "ppp" + std::to_string(id), interface_class::vpn, false});
    for (int id = DSL_FIRST; id <= DSL_LAST; ++id)
        unit.push_back({id, "DSL", "xxx", interface_class::wan, false});
    return unit;
}

// The ids the registry holds now.
std::vector<int> registered_ids(manager& m) {
    lum::os::mutex_guard g(m.mutex());
    std::vector<int> ids;
    for (auto const& [id, entry] : m.get_data())
        ids.push_back(id);
    return ids;
}

// The full unit's entries and devices, made once (the benchmark's body
// runs more than once).  The service's own managers register some of the
// unit's entries and others it does not have (the board's serial PPP
// link): the registry ends holding the unit's entries and no other.  The
// tun device stays open to the end.
bool prepare_full_unit(manager& m) {
    // (through the launcher: the service's child reaper takes every child)
    qv::zel::process shell;
    if (!shell.start("ip link add eth0 type veth peer name lan0 && ip link set lan0 up &&"
                     " ip link set eth0 up && ip addr add 10.10.10.10/24 dev eth0") ||
        shell.get_retval() != 0 || open_tun("tun0") < 0)
        return false;
    shell.start("ip addr add 10.8.0.6 peer 10.8.0.5 dev tun0 && ip link set tun0 up");
    auto const unit = full_unit();
    std::vector<int> wanted;
    for (auto const& e : unit)
        wanted.push_back(e.id);
    for (int id : registered_ids(m))
        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end())
            m.delete_interface(id);
    for (auto const& e : unit) {
        if (m.find_interface(e.id))
            continue;
        m.register_interface(e.id, e.display_name.c_str(), e.device_name.c_str(), e.cls, false)
            ->externally_managed = e.externally_managed;
    }
    if (registered_ids(m) != wanted)
        return false;
    m.check();
    std::list<event_record> events;
    m.pop_events(events);
    return true;
}

void BM_CheckFullUnit(benchmark::State& state) {
    manager& m = root().get_arena().interface_registry;
    static bool const prepared = prepare_full_unit(m);
    if (!prepared) {
        state.SkipWithError("no veth port or tun device, or not the full unit's entries");
        return;
    }
    int const entries = static_cast<int>(registered_ids(m).size());
    std::list<event_record> events;
    for (auto _ : state) {
        m.check();
        m.pop_events(events);
    }
    state.counters["entries"] = entries;
    // seconds per entry (shown with its unit prefix: "u" is microseconds)
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * entries,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckFullUnit)->Unit(benchmark::kMicrosecond);

}  // namespace
