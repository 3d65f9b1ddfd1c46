// One steady IPsec supervision cycle against the stand-in ipsec, with
// both tunnels of each of the four groups configured and every peer
// answering (the redundancy rules keep one tunnel of a group up, the
// primary; the secondary's connections stay deleted):
//   SteadyCycle   Manager::Check with nothing changed: the files
//                 rewritten and one "ipsec auto --status" through the
//                 launcher; counters: the bytes monitor writes per cycle
//                 (its write calls), the two files' sizes, the stand-in's
//                 calls per cycle (1: the status only), tunnels up
//   BareStatus    that status command alone through the same launcher
// The goal is SteadyCycle <= 1.5 x BareStatus.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lum/os/thread.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/service.h"
#include "qv/zel/watchdog.h"
#include "vpn/ipsec_entry.h"

namespace {

namespace ip = qv::zel::ipsec;
using lum::test::ipsec::set_entry;

constexpr int WAN_ENTRY = 5;
constexpr int LAN_ENTRY = 0;
constexpr int TUNNELS_PER_GROUP = 2;
constexpr int SETTLE_CYCLES = 40;

// A watch on a thread object of our own that never runs.
class idle_thread : public lum::os::thread_os_iface {
public:
    ~idle_thread() override { set_state(lum::os::dormant); }

protected:
    void dispatch() override {}
};

void device_programs() {
    static bool started = std::system("/etc/rc.device") == 0;
    (void)started;
}

long written_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// Lines of the stand-in's record (every ipsec call it served).
long recorded_calls() {
    char const* dir = std::getenv("LUM_SIM_LOG");
    std::ifstream log(std::string(dir ? dir : "/var/log/sim") + "/commands.log");
    long n = 0;
    for (std::string line; std::getline(log, line);)
        ++n;
    return n;
}

long file_size(char const* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The service (made once: a started service never ends) with IPsec on,
// eight PSK tunnels over the WAN port, and a peer for each.
struct bench_device {
    idle_thread thread;
    qv::zel::watchdog::thread_watch watch{"BENCH", thread};
    qv::zel::service* service = nullptr;
    ip::Manager* manager = nullptr;
    int up = 0;

    bench_device() {
        device_programs();
        for (auto const& entry : std::filesystem::directory_iterator("/etc/config"))
            std::filesystem::remove_all(entry.path());
        std::system("rm -rf /run/sim/ipsec /tmp/ipsec.s.* /tmp/ipsec.status");
        service = new qv::zel::service("/web");   // lives as long as the program
        manager = service->get_arena().ipsec.get();
        if (!manager)
            return;
        ip::Manager& m = *manager;
        m.Update();
        set_entry(service->get_arena(), LAN_ENTRY, "br0", "192.168.1.1", "0.0.0.0");
        set_entry(service->get_arena(), WAN_ENTRY, "eth1", "192.0.2.10", "192.0.2.1");
        m.IPSecEnable(true);
        std::string peers;
        for (int g = 0; g < ip::GROUPS; ++g)
            for (int n = 0; n < TUNNELS_PER_GROUP; ++n) {
                ip::IPSecTunnel& t = *m.GetTunnelGroup(g)->GetIPSecTunnel(n);
                std::string const host = "203.0.113." + std::to_string(1 + g * TUNNELS_PER_GROUP + n);
                lum::tcpip::address none;
                t.physical.Configure(WAN_ENTRY, ip::NEXTHOP_GATEWAY, none, host.c_str());
                t.SetPsk("bench-secret");
                t.maps[0].local_type = 1;
                t.maps[0].remote_type = 2;
                t.maps[0].remote_address = lum::tcpip::address("10." + std::to_string(g * 2 + n) + ".0.0");
                t.maps[0].remote_prefix = 16;
                t.valid = true;
                t.enabled = true;
                peers += t.GroupLabel() + "_TM0 sa=" + std::to_string(10 + g * 2 + n) +
                         " me=192.0.2.10 source=192.168.1.1\n";
            }
        std::ofstream("/etc/sim/ipsec-peers.conf", std::ios::trunc) << peers;
        m.Start();
        for (int i = 0; i < SETTLE_CYCLES && up < ip::GROUPS * TUNNELS_PER_GROUP; ++i) {
            m.Check(watch);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            up = count_up();
        }
        m.Check(watch);   // the last files read: steady from here on
        up = count_up();
    }

    int count_up() const {
        int n = 0;
        for (int g = 0; g < ip::GROUPS; ++g)
            for (int t = 0; t < TUNNELS_PER_GROUP; ++t)
                n += manager->GetTunnelGroup(g)->GetIPSecTunnel(t)->Connected() ? 1 : 0;
        return n;
    }
};

bench_device& device() {
    static bench_device* d = new bench_device;
    return *d;
}

void SteadyCycle(benchmark::State& state) {
    bench_device& d = device();
    if (!d.manager) {
        state.SkipWithError("no IPsec manager (no /bin/ipsec)");
        return;
    }
    long const before = written_bytes(), calls_before = recorded_calls();
    for (auto _ : state)
        d.manager->Check(d.watch);
    long const after = written_bytes(), calls_after = recorded_calls();
    double const cycles = static_cast<double>(state.iterations());
    state.counters["bytes_per_cycle"] = static_cast<double>(after - before) / cycles;
    state.counters["calls_per_cycle"] = static_cast<double>(calls_after - calls_before) / cycles;
    state.counters["conf_bytes"] = static_cast<double>(file_size(ip::CONF_PATH));
    state.counters["secrets_bytes"] = static_cast<double>(file_size(ip::SECRETS_PATH));
    state.counters["tunnels_up"] = d.count_up();
}
BENCHMARK(SteadyCycle)->Unit(benchmark::kMillisecond);

void BareStatus(benchmark::State& state) {
    bench_device& d = device();   // the same pluto and connections
    (void)d;
    qv::zel::process status;
    std::string const command = std::string("ipsec auto --status > ") + ip::STATUS_PATH;
    for (auto _ : state)
        status.start(command.c_str());
}
BENCHMARK(BareStatus)->Unit(benchmark::kMillisecond);

}  // namespace
