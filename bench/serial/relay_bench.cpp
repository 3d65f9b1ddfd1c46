// The raw TCP function as a relay between a TCP client and a serial line,
// against socat doing the same on the same pseudo-terminal
// ("socat TCP-LISTEN:...,nodelay <pty>,raw,echo=0"):
//   RoundTrip*     one byte out over TCP, echoed at the pty's far end, back
//                  over TCP; median RTT (goal: ours <= 1.2 x socat)
//   Paced*         both directions at once through a 115200-baud cable
//                  (bench/support/pty_pacer.h) for 60 s: every byte in
//                  order, the relay's CPU time per MB
//   Unpaced        both directions at once at the pty's own rate, socat
//                  and ours in turn three times: MB/s each way, net to
//                  line and line to net (the best runs), and the median
//                  of the pairs' ratios (goal: ours >= 0.5 x socat each
//                  way); when this machine's load stalls the reading
//                  client, ours drops line-to-net payload beyond its TCP
//                  queue as the raw function does (the *_lost counters)
//                  where socat stops reading the line
// Ours is the controller as the serial service builds it: port S0 with
// function 1, "d=1;p=1" (listen, no-delay), the framer passing data
// straight through.  The ratios are counters of the socat runs' twins.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/serial/controller.h"
#include "../support/pty.h"
#include "../support/pty_pacer.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr unsigned short relay_port = 5001;   // the raw function's default for S0
constexpr int round_trips = 2000;
constexpr int warm_up = 100;
constexpr long paced_rate = 115200;
constexpr int paced_seconds = 60;
constexpr int unpaced_seconds = 5;
constexpr int unpaced_runs = 3;

// ---------------------------------------------------------------- lines

using lum::bench::pty;

// The far end of a paced cable: the slave of a second pty.
struct far_line {
    explicit far_line(pty& p) {
        fd = ::open(p.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw std::runtime_error("far line");
        pty::raw(fd);
    }
    ~far_line() { ::close(fd); }
    int fd = -1;
};

// ---------------------------------------------------------------- relays

// The relay under test, listening on relay_port, serving `device`.
class relay {
public:
    virtual ~relay() = default;
    // CPU seconds the relay has used.
    virtual double cpu_seconds() = 0;
};

double cpu_of(std::string const& stat_path) {
    std::ifstream in(stat_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;   // state ... cmajflt
    unsigned long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Tells the loop's thread id once it runs.
class thread_probe : public lum::async::client {
public:
    std::atomic<pid_t> tid{0};
    bool get_event_set(int&, int&) override {
        if (tid == 0)   // once: no system call in every round of the loop
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
        return false;
    }
    void timeout() override {}
    bool readable() override { return true; }
    bool writable() override { return true; }
    bool errored() override { return true; }
};

class our_relay : public relay {
public:
    explicit our_relay(std::string const& device)
        : agent_("/tmp/relay-bench/zel", 3, 5000, true, false, true), c_(agent_) {
        c_.add_port("S0", device);
        c_.initialise_function("S0", lum::serial::function_raw);
        set("ss-port-config-S0", "f=1");
        set("serser-raw-net-S0", "s=1;d=1;p=1");
        set("async-port-S0", "e=1;b=115200");
        c_.update();
        c_.insert_async_client(probe_);
        c_.start(lum::tcpip::address("127.0.0.1"));
        for (int i = 0; i < 1000 && probe_.tid == 0; ++i)
            ::usleep(1000);
    }
    double cpu_seconds() override {
        return cpu_of("/proc/self/task/" + std::to_string(probe_.tid.load()) + "/stat");
    }

private:
    void set(char const* key, char const* value) { agent_.get(key)->set(value); }
    lum::configs::agent agent_;
    thread_probe probe_;
    lum::serial::controller c_;
};

class socat_relay : public relay {
public:
    explicit socat_relay(std::string const& device) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string const listen = "TCP-LISTEN:" + std::to_string(relay_port) + ",reuseaddr,nodelay";
            std::string const line = device + ",raw,echo=0";
            ::execlp("socat", "socat", listen.c_str(), line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~socat_relay() override {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    double cpu_seconds() override { return cpu_of("/proc/" + std::to_string(pid_) + "/stat"); }

private:
    pid_t pid_ = -1;
};

// A client of the relay (waits until it listens), no-delay.
int connect_to_relay() {
    for (int i = 0; i < 500; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(relay_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        ::usleep(10000);
    }
    throw std::runtime_error("the relay does not listen");
}

bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// ---------------------------------------------------------------- round trip

// MB/s in all and each way.
struct rates {
    double all = 0, to_line = 0, to_net = 0;
};

struct results {
    double socat_rtt_us = 0, our_rtt_us = 0;
    double socat_cpu_per_mb = 0, our_cpu_per_mb = 0;
} found;

template <typename Relay>
double round_trip_median(benchmark::State& state) {
    pty line;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char b[256];
        while (!stop) {
            if (!wait_for(line.master, POLLIN, 20))
                continue;
            ssize_t n = ::read(line.master, b, sizeof b);
            if (n > 0)
                (void)!::write(line.master, b, static_cast<std::size_t>(n));
        }
    });
    std::vector<double> rtts;
    {
        Relay r(line.device);
        int client = connect_to_relay();
        for (auto _ : state) {
            for (int i = 0; i < warm_up + round_trips; ++i) {
                char const out = static_cast<char>('a' + i % 26);
                auto const t0 = steady::now();
                if (::send(client, &out, 1, 0) != 1 || !wait_for(client, POLLIN, 5000))
                    throw std::runtime_error("no echo");
                char in = 0;
                if (::recv(client, &in, 1, 0) != 1 || in != out)
                    throw std::runtime_error("wrong echo");
                if (i >= warm_up)
                    rtts.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
            }
            state.SetIterationTime(1);
        }
        ::close(client);
    }
    stop = true;
    echo.join();
    std::nth_element(rtts.begin(), rtts.begin() + rtts.size() / 2, rtts.end());
    double const median = rtts[rtts.size() / 2];
    state.counters["median_rtt_us"] = median;
    return median;
}

void RoundTripSocat(benchmark::State& state) { found.socat_rtt_us = round_trip_median<socat_relay>(state); }
BENCHMARK(RoundTripSocat)->UseManualTime()->Iterations(1);

void RoundTripOurs(benchmark::State& state) {
    found.our_rtt_us = round_trip_median<our_relay>(state);
    if (found.socat_rtt_us > 0)
        state.counters["ratio_to_socat"] = found.our_rtt_us / found.socat_rtt_us;
}
BENCHMARK(RoundTripOurs)->UseManualTime()->Iterations(1);

// ---------------------------------------------------------------- both directions

// The byte at position i of a direction's stream.
char stream_byte(unsigned long long i, int seed) {
    return static_cast<char>((i * 131 + static_cast<unsigned long long>(seed) * 7 + (i >> 8)) & 0xff);
}

// Sends a stream on `fd` (at `rate` bytes a second, 0: as fast as it
// goes) and checks the stream coming back from `from`, until `stop`.
struct direction {
    unsigned long long sent = 0, received = 0, misordered = 0;
};

void send_stream(int fd, int seed, long rate, std::atomic<bool>& stop, direction& d) {
    char chunk[1024];
    auto const start = steady::now();
    while (!stop) {
        std::size_t n = sizeof chunk;
        if (rate > 0) {
            double const due = std::chrono::duration<double>(steady::now() - start).count() * rate;
            if (due <= static_cast<double>(d.sent)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            n = std::min<std::size_t>(n, static_cast<std::size_t>(due - static_cast<double>(d.sent)) + 1);
        }
        for (std::size_t k = 0; k < n; ++k)
            chunk[k] = stream_byte(d.sent + k, seed);
        if (!wait_for(fd, POLLOUT, 20))
            continue;
        ssize_t const w = ::write(fd, chunk, n);
        if (w > 0)
            d.sent += static_cast<unsigned long long>(w);
    }
}

void receive_stream(int fd, int seed, std::atomic<bool>& stop, direction& d) {
    char chunk[4096];
    while (!stop) {
        if (!wait_for(fd, POLLIN, 20))
            continue;
        ssize_t const n = ::read(fd, chunk, sizeof chunk);
        for (ssize_t k = 0; k < n; ++k) {
            if (chunk[k] != stream_byte(d.received, seed))
                ++d.misordered;
            ++d.received;
        }
    }
}

struct transfer {
    direction to_line, to_net;
    double seconds = 0, cpu = 0;
    double megabytes() const {
        return static_cast<double>(to_line.received + to_net.received) / 1e6;
    }
};

// Both directions at once between a TCP client and `line_end` (the far
// end of the relay's line), for `seconds`; each side sends at `rate`.
template <typename Relay>
transfer both_ways(std::string const& device, int line_end, long rate, int seconds) {
    transfer t;
    Relay r(device);
    int client = connect_to_relay();
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    std::atomic<bool> stop_sending{false}, stop_receiving{false};
    double const cpu_before = r.cpu_seconds();
    auto const t0 = steady::now();
    std::thread threads[] = {
        std::thread([&] { send_stream(client, 1, rate, stop_sending, t.to_line); }),
        std::thread([&] { send_stream(line_end, 2, rate, stop_sending, t.to_net); }),
        std::thread([&] { receive_stream(line_end, 1, stop_receiving, t.to_line); }),
        std::thread([&] { receive_stream(client, 2, stop_receiving, t.to_net); }),
    };
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop_sending = true;
    // what is on its way arrives
    for (int i = 0; i < 500; ++i) {
        if (t.to_line.received >= t.to_line.sent && t.to_net.received >= t.to_net.sent)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.seconds = std::chrono::duration<double>(steady::now() - t0).count();
    t.cpu = r.cpu_seconds() - cpu_before;
    stop_receiving = true;
    for (auto& th : threads)
        th.join();
    ::close(client);
    return t;
}

void report(benchmark::State& state, transfer const& t) {
    state.counters["to_line_sent"] = static_cast<double>(t.to_line.sent);
    state.counters["to_line_lost"] = static_cast<double>(t.to_line.sent - t.to_line.received);
    state.counters["to_net_sent"] = static_cast<double>(t.to_net.sent);
    state.counters["to_net_lost"] = static_cast<double>(t.to_net.sent - t.to_net.received);
    state.counters["misordered"] = static_cast<double>(t.to_line.misordered + t.to_net.misordered);
    state.counters["cpu_s_per_mb"] = t.cpu / t.megabytes();
}

template <typename Relay>
transfer paced(benchmark::State& state) {
    pty line, far;
    far_line end(far);
    transfer t;
    {
        lum::bench::pty_pacer cable(line.master, far.master, paced_rate);
        for (auto _ : state) {
            t = both_ways<Relay>(line.device, end.fd, paced_rate / lum::bench::pty_pacer::bits_per_byte,
                                 paced_seconds);
            state.SetIterationTime(t.seconds);
        }
    }
    report(state, t);
    return t;
}

void PacedSocat(benchmark::State& state) {
    transfer const t = paced<socat_relay>(state);
    found.socat_cpu_per_mb = t.cpu / t.megabytes();
}
BENCHMARK(PacedSocat)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void PacedOurs(benchmark::State& state) {
    transfer const t = paced<our_relay>(state);
    found.our_cpu_per_mb = t.cpu / t.megabytes();
    if (found.socat_cpu_per_mb > 0)
        state.counters["cpu_ratio_to_socat"] = found.our_cpu_per_mb / found.socat_cpu_per_mb;
}
BENCHMARK(PacedOurs)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

template <typename Relay>
rates unpaced_once(transfer& t) {
    pty line;
    t = both_ways<Relay>(line.device, line.master, 0, unpaced_seconds);
    rates r;
    r.all = t.megabytes() / t.seconds;
    r.to_line = static_cast<double>(t.to_line.received) / 1e6 / t.seconds;
    r.to_net = static_cast<double>(t.to_net.received) / 1e6 / t.seconds;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Socat and ours one after the other, three times: each pair's ratios
// are taken on the machine's load of the moment, and their medians are
// the figures.
void Unpaced(benchmark::State& state) {
    transfer ours_last, socat_last;
    std::vector<double> all, to_line, to_net;
    rates best_ours, best_socat;
    double seconds = 0;
    for (auto _ : state) {
        for (int run = 0; run < unpaced_runs; ++run) {
            rates const theirs = unpaced_once<socat_relay>(socat_last);
            rates const ours = unpaced_once<our_relay>(ours_last);
            seconds += socat_last.seconds + ours_last.seconds;
            all.push_back(ours.all / theirs.all);
            to_line.push_back(ours.to_line / theirs.to_line);
            to_net.push_back(ours.to_net / theirs.to_net);
            best_ours.to_line = std::max(best_ours.to_line, ours.to_line);
            best_ours.to_net = std::max(best_ours.to_net, ours.to_net);
            best_socat.to_line = std::max(best_socat.to_line, theirs.to_line);
            best_socat.to_net = std::max(best_socat.to_net, theirs.to_net);
        }
        state.SetIterationTime(seconds);
    }
    report(state, ours_last);
    state.counters["socat_to_line_mb_per_s"] = best_socat.to_line;
    state.counters["socat_to_net_mb_per_s"] = best_socat.to_net;
    state.counters["to_line_mb_per_s"] = best_ours.to_line;
    state.counters["to_net_mb_per_s"] = best_ours.to_net;
    state.counters["rate_ratio_to_socat"] = median(all);
    state.counters["to_line_ratio_to_socat"] = median(to_line);
    state.counters["to_net_ratio_to_socat"] = median(to_net);
    state.counters["socat_cpu_s_per_mb"] = socat_last.cpu / socat_last.megabytes();
}
BENCHMARK(Unpaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
