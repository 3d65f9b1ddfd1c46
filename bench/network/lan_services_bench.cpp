// The LAN services' figures, inside the simulated device:
//  - Check: one check() of the supervisor and one Vrrpd::Check() with
//    every daemon running (stand-ins by their command lines and pid files,
//    so each call is its /proc scans and pid-file reads), in microseconds;
//  - IdleCpu: monitor's processor time over an idle window (LUM_IDLE_SECONDS,
//    default 60) with the DHCP server, RIP, dynamic DNS and VRRP enabled
//    and running against all disabled, on a veth pair for the LAN; the
//    ratio enabled/disabled, whose goal is near 1.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/monitor_process.h"
#include "support/checks.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/processes.h"
#include "qv/zel/service.h"

namespace {

// A process whose command line starts with `name`, until destroyed.
class stand_in {
public:
    explicit stand_in(std::string const& name, std::string const& pid_file = "") {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sleep", name.c_str(), "100000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!pid_file.empty())
            std::ofstream(pid_file, std::ios::trunc) << pid_ << "\n";
    }
    ~stand_in() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    stand_in(stand_in const&) = delete;
    stand_in& operator=(stand_in const&) = delete;

private:
    pid_t pid_ = -1;
};

qv::zel::service& root() {
    static qv::zel::service* s = new qv::zel::service("/web");   // lives until the end
    return *s;
}

void Check(benchmark::State& state) {
    auto& a = root().get_arena();
    auto& lan = a.lan_services;
    root().get_datastore().post_result = 1;
    a.interface_registry.find_interface(qv::zel::interface::LAN)->state = 1;
    lan.dhcpd.enabled = true;
    lan.zebra.rip_enabled = true;
    lan.dyndns.enabled = true;
    lan.vrrpd.Configure(true, 1, 100, 1, lum::tcpip::address("10.10.10.254"), "",
                        qv::zel::ConnectionTester::Disabled, 1800, 30, 4);
    std::vector<std::unique_ptr<stand_in>> daemons;
    for (char const* d : {"/bin/dnsmasq", "/bin/dhcpd eth0", "/bin/inadyn", "/bin/vrrpd -i eth0"})
        daemons.push_back(std::make_unique<stand_in>(d));
    daemons.push_back(std::make_unique<stand_in>("/bin/zebra", "/var/run/zebra.pid"));
    daemons.push_back(std::make_unique<stand_in>("/bin/ripd", "/var/run/ripd.pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool const vrrp = state.range(0) == 1;
    for (auto _ : state) {
        if (vrrp)
            lan.vrrpd.Check();
        else
            lan.check();
    }
    bool const kept = qv::zel::check_process("/bin/vrrpd") != 0 && qv::zel::check_process("/bin/dhcpd") != 0 &&
                      qv::zel::check_process("/bin/inadyn") != 0 &&
                      qv::zel::check_process_by_pid_file("/var/run/ripd.pid") != 0;
    if (!kept || (vrrp && !lan.vrrpd.run()))
        state.SkipWithError("the daemons did not stay running");
    state.SetLabel(vrrp ? "Vrrpd::Check" : "check");
}
BENCHMARK(Check)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The store monitor reads at its start: the LAN services enabled, or not.
void write_flash(bool enabled) {
    for (auto const& e : std::filesystem::directory_iterator("/etc/config"))
        std::filesystem::remove_all(e.path());
    lum::configs::agent agent("/etc/config/zel", 3, 5000, true, false, true);
    struct record {
        char const* key;
        char const* value;
    } const records[] = {
        {"dhcp-server", "e=1;s=10.10.10.100;n=10.10.10.200;d=1440;m=1440"},
        {"zebra-conf", "e=1;a=0;v=2;p=0;c=1;b=0;o=0"},
        {"dyndns-dom", "host.example.org"},
        {"dyndns-conf", "e=1;s=1;u=user;p=secret"},
        {"vrrpd", "d=0;e=1;i=1;p=100;t=1;a=10.10.10.254;w=0;m=;q=0;r=1800;u=30;s=4"},
    };
    std::vector<std::unique_ptr<lum::configs::element>> elements;
    for (auto const& r : records) {
        elements.push_back(std::make_unique<lum::configs::element>(agent, r.key, ""));
        if (enabled)
            elements.back()->set(r.value);
    }
    std::ostringstream out;
    agent.write(out, false, false);
}

// Seconds of processor time of one booted monitor over the window.
double monitor_cpu(bool enabled, int seconds, bool& running) {
    std::system("pkill -f '^/bin/(dnsmasq|dhcpd|inadyn|vrrpd|zebra|ripd)' >/dev/null 2>&1;"
                " rm -f /var/run/dnsmasq.pid /var/run/dhcpd.pid /var/run/ripd.pid /tmp/vrrpd_*");
    write_flash(enabled);
    pid_t const pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string const program = lum::test::monitor_path();
        ::execl(program.c_str(), program.c_str(), "-w", "/web", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Running once the supervisor's first check has started the DNS relay
    // (and, enabled, ripd and vrrpd); then a minute to settle.
    running = lum::test::eventually([&] {
        bool ok = qv::zel::check_process_by_pid_file("/var/run/dnsmasq.pid") != 0;
        if (enabled)
            ok = ok && qv::zel::check_process_by_pid_file("/var/run/ripd.pid") != 0 &&
                 qv::zel::check_process("/bin/vrrpd") != 0 && qv::zel::check_process("/bin/dhcpd") != 0 &&
                 qv::zel::check_process("/bin/inadyn") != 0;
        return ok;
    }, 60000);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long const before = lum::test::cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long const ticks = lum::test::cpu_ticks(pid) - before;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void IdleCpu(benchmark::State& state) {
    std::system("/etc/rc.device");
    std::system("ip link add eth0 type veth peer name lan0 2>/dev/null; ip link set lan0 up");
    char const* env = std::getenv("LUM_IDLE_SECONDS");
    int const seconds = env ? std::atoi(env) : 60;
    for (auto _ : state) {
        bool up_disabled = false, up_enabled = false;
        double const disabled = monitor_cpu(false, seconds, up_disabled);
        double const enabled = monitor_cpu(true, seconds, up_enabled);
        if (!up_disabled || !up_enabled) {
            state.SkipWithError("the daemons did not start");
            return;
        }
        state.counters["idle_s"] = seconds;
        state.counters["disabled_cpu_ms"] = disabled * 1000;
        state.counters["enabled_cpu_ms"] = enabled * 1000;
        state.counters["ratio"] = disabled > 0 ? enabled / disabled : 0;
    }
}
BENCHMARK(IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
