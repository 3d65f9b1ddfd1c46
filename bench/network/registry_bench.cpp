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
constexpr int full_unit_entries = 27;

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

// The full unit's entries and devices, made once (the benchmark's body
// runs more than once).  The tun device stays open to the end.
bool prepare_full_unit(manager& m) {
    // (through the launcher: the service's child reaper takes every child)
    qv::zel::process shell;
    if (!shell.start("ip link add eth0 type veth peer name lan0 && ip link set lan0 up &&"
                     " ip link set eth0 up && ip addr add 10.10.10.10/24 dev eth0") ||
        shell.get_retval() != 0 || open_tun("tun0") < 0)
        return false;
    shell.start("ip addr add 10.8.0.6 peer 10.8.0.5 dev tun0 && ip link set tun0 up");
    m.register_interface(SSL_VPN, "SSL VPN", "tun0", interface_class::vpn, false);
    for (int id = IPSEC_FIRST; id <= IPSEC_LAST; ++id)
        m.register_interface(id, "IPsec", "ipsec+", interface_class::vpn, false)
            ->externally_managed = true;
    for (int id = GRE_FIRST; id <= GRE_LAST; ++id) {
        std::string const device = "gre" + std::to_string(id - GRE_FIRST + 1);
        m.register_interface(id, ("Tunnel " + device).c_str(), device.c_str(),
                             interface_class::gre, false)
            ->externally_managed = true;
    }
    for (int id = PPTP_L2TP_FIRST; id <= PPTP_L2TP_LAST; ++id)
        m.register_interface(id, "XXX", ("ppp" + std::to_string(id)).c_str(),
                             interface_class::vpn, false);
    for (int id = DSL_FIRST; id <= DSL_LAST; ++id)
        m.register_interface(id, "DSL", "xxx", interface_class::wan, false);
    m.check();
    std::list<event_record> events;
    m.pop_events(events);
    return true;
}

void BM_CheckFullUnit(benchmark::State& state) {
    manager& m = root().get_arena().interface_registry;
    static bool const prepared = prepare_full_unit(m);
    if (!prepared) {
        state.SkipWithError("no veth port or tun device");
        return;
    }
    int const entries = static_cast<int>(m.get_data().size());
    std::list<event_record> events;
    for (auto _ : state) {
        m.check();
        m.pop_events(events);
    }
    state.counters["entries"] = entries;
    state.counters["full_unit"] = entries == full_unit_entries;
    // seconds per entry (shown with its unit prefix: "u" is microseconds)
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * entries,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckFullUnit)->Unit(benchmark::kMicrosecond);

}  // namespace
