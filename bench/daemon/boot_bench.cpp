// The simulated device's boot and idle footprint of monitor, with a
// pseudo-terminal as its console and the device's spawner, log keeper and
// log receiver running:
//   BootToConsoleLogin  start of monitor -> the console's "login: " (Return
//                       pressed as soon as the greeting shows); goal 300 ms
//   BootToTelnetBanner  start of monitor -> the telnet greeting on port 23
//   Idle                RSS and processor time over an idle window
//                       (LUM_IDLE_SECONDS, default 10; the goal is stated
//                       for 60): goal RSS <= 8 MB, processor time near 0
//   IdleSerialRaw       the same with the default unit's S0 on a raw function
//   IdleSerialThree     wendra-rev1 with its three ports open (raw, telnet,
//                       modem)
//   IdleWakeups         context switches of all of monitor's threads over
//                       an idle window once the web server answers
//                       (LUM_WAKEUP_SECONDS, default 60): goal <= 10 a
//                       second; each thread's own rate goes to the log
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "daemon/monitor_process.h"
#include "runtime/configs_files.h"

namespace {

using steady = std::chrono::steady_clock;

// The device's own programs, once per process, as its boot starts them.
void device_programs() {
    static bool started = std::system("/etc/rc.device") == 0;
    (void)started;
}

class booted_monitor {
public:
    booted_monitor() {
        start_ = steady::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::string program = lum::test::monitor_path();
            ::execl(program.c_str(), program.c_str(), "-w", "/web", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~booted_monitor() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(master_);
    }

    // Seconds from the start until the console showed `what`; < 0 when it
    // did not within 5 s.
    double until(std::string const& what) {
        auto limit = start_ + std::chrono::seconds(5);
        while (text_.find(what, seen_) == std::string::npos) {
            pollfd p{master_, POLLIN, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - steady::now()).count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return -1;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return -1;
            text_.append(buf, static_cast<size_t>(n));
        }
        seen_ = text_.find(what, seen_) + what.size();
        return std::chrono::duration<double>(steady::now() - start_).count();
    }
    void type(char const* keys) { (void)!::write(master_, keys, std::strlen(keys)); }

    // Seconds from the start until port 23 greeted; < 0 after 5 s.
    double telnet_greeting() {
        while (steady::now() - start_ < std::chrono::seconds(5)) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(23);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                // a client's first answer (DO ECHO) opens the greeting
                (void)!::write(fd, "\xff\xfd\x01", 3);
                std::string got;
                char buf[1024];
                pollfd p{fd, POLLIN, 0};
                while (got.find("login: ") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
                    ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    got.append(buf, static_cast<size_t>(n));
                }
                ::close(fd);
                if (got.find("login: ") != std::string::npos)
                    return std::chrono::duration<double>(steady::now() - start_).count();
                return -1;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    long rss_kb() const { return lum::test::rss_kb(pid_); }
    long cpu_ticks() const { return lum::test::cpu_ticks(pid_); }
    pid_t pid() const { return pid_; }

private:
    steady::time_point start_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::string text_;
    std::size_t seen_ = 0;
};

// One boot per iteration; measure answers its seconds or an error text.
template <typename Measure>
void boot_time(benchmark::State& state, Measure measure) {
    device_programs();
    for (auto _ : state) {
        booted_monitor m;
        char const* error = nullptr;
        double t = measure(m, error);
        if (error) {
            state.SkipWithError(error);
            return;
        }
        state.SetIterationTime(t);
    }
    state.counters["goal_ms"] = 300;
}

void BootToConsoleLogin(benchmark::State& state) {
    boot_time(state, [](booted_monitor& m, char const*& error) {
        if (m.until("Press return to login.") < 0) {
            error = "no console greeting";
            return 0.0;
        }
        m.type("\r");
        double t = m.until("login: ");
        if (t < 0)
            error = "no login prompt";
        return t;
    });
}
BENCHMARK(BootToConsoleLogin)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BootToTelnetBanner(benchmark::State& state) {
    boot_time(state, [](booted_monitor& m, char const*& error) {
        double t = m.telnet_greeting();
        if (t < 0)
            error = "no telnet greeting";
        return t;
    });
}
BENCHMARK(BootToTelnetBanner)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void idle_window(benchmark::State& state) {
    device_programs();
    char const* env = std::getenv("LUM_IDLE_SECONDS");
    int const seconds = env ? std::atoi(env) : 10;
    for (auto _ : state) {
        booted_monitor m;
        if (m.until("Press return to login.") < 0) {
            state.SkipWithError("no console greeting");
            return;
        }
        long const before = m.cpu_ticks();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        long const ticks = m.cpu_ticks() - before;
        state.counters["idle_s"] = seconds;
        state.counters["rss_kB"] = static_cast<double>(m.rss_kb());
        state.counters["cpu_ms"] = static_cast<double>(ticks) * 1000.0 / ::sysconf(_SC_CLK_TCK);
        state.counters["rss_goal_kB"] = 8 * 1024;
    }
}

void Idle(benchmark::State& state) { idle_window(state); }

// A store with the port functions, and the unit's factory data (null: the
// device's own), for the one run.
void idle_with(benchmark::State& state, char const* factory, configs_files::records const& rs) {
    constexpr char const* store = "/etc/config/zel.0";
    if (factory)
        ::setenv("LUM_FACTORY_DATA", factory, 1);
    configs_files::records all = {{"config-control", "ver=1"}};
    all.insert(all.end(), rs.begin(), rs.end());
    configs_files::put(store, configs_files::compressed(configs_files::plain(all)));
    idle_window(state);
    ::unlink(store);
    ::unsetenv("LUM_FACTORY_DATA");
}

void IdleSerialRaw(benchmark::State& state) {
    idle_with(state, nullptr, {{"ss-port-config-S0", "f=1"}});
}

void IdleSerialThree(benchmark::State& state) {
    idle_with(state, "/etc/sim/boards/wendra-rev1",
              {{"ss-port-config-S0", "f=1"}, {"ss-port-config-S1", "f=4"}, {"ss-port-config-S2", "f=2"}});
}

// Context switches (voluntary and not) of each of a process's threads,
// with their names.
struct thread_switches {
    std::string name;
    long switches = 0;
};

std::map<int, thread_switches> switches_of(pid_t pid) {
    std::map<int, thread_switches> out;
    std::string const tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string const dir = tasks + "/" + e->d_name;
        thread_switches t;
        t.name = lum::test::read_file(dir + "/comm");
        while (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        std::istringstream status(lum::test::read_file(dir + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += std::stol(line.substr(line.find(':') + 1));
        out[std::atoi(e->d_name)] = t;
    }
    ::closedir(d);
    return out;
}

// True once the web server answers (its 401 is an answer).
bool web_answers() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char const request[] = "GET / HTTP/1.0\r\n\r\n";
        (void)!::write(fd, request, sizeof request - 1);
        char buf[16];
        pollfd p{fd, POLLIN, 0};
        answered = ::poll(&p, 1, 5000) > 0 && ::read(fd, buf, sizeof buf) > 0;
    }
    ::close(fd);
    return answered;
}

void IdleWakeups(benchmark::State& state) {
    device_programs();
    char const* env = std::getenv("LUM_WAKEUP_SECONDS");
    int const seconds = env ? std::atoi(env) : 60;
    constexpr int settle_seconds = 5;
    for (auto _ : state) {
        booted_monitor m;
        if (m.until("Press return to login.") < 0) {
            state.SkipWithError("no console greeting");
            return;
        }
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            up = web_answers();
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!up) {
            state.SkipWithError("the web server does not answer");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        auto const before = switches_of(m.pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        auto const after = switches_of(m.pid());
        long total = 0;
        for (auto const& [tid, t] : after) {
            auto const was = before.find(tid);
            long const n = t.switches - (was == before.end() ? 0 : was->second.switches);
            total += n;
            if (n > 0)
                std::fprintf(stderr, "IdleWakeups: thread %d \"%s\": %.2f a second\n", tid,
                             t.name.c_str(), static_cast<double>(n) / seconds);
        }
        state.counters["idle_s"] = seconds;
        state.counters["wakeups_per_s"] = static_cast<double>(total) / seconds;
        state.counters["goal_per_s"] = 10;
    }
}

BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleSerialRaw)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleSerialThree)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
