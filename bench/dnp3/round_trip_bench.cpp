// Class-0 READ round trips over TCP loopback to a running endpoint (its
// thread "dnp3 " and the outstation), for one master and for four at once,
// against a bare TCP echo of the same sizes on the same loopback.
//
// Counters: median_us and p99_us of one round trip (request written to the
// whole response read), and for the endpoint the ratio of each to the
// echo's.  Goal: p99 well below the outstation's 100-ms tick.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dnp3/quiet_outlets.h"
#include "lum/configs/agent.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/gpio/service.h"

namespace {

// Times class-0 READs against a DNP3 endpoint running inside the benchmark process, and the same
// exchange against a plain TCP server that answers with a fixed number of bytes. RoundTrip starts
// the endpoint through running(), then together() runs one thread per master, first with
// master_trips() and afterwards with echo_trips(). Both build their requests with frame(), whose
// layout of checksummed blocks read_response() has to follow when it cuts answers out of the
// stream. Neither server is stopped; they serve until the process ends.
constexpr int port = 20000;
constexpr int echo_port = 20001;
// For each master, so four masters yield 8000 samples when no trip fails.
constexpr int trips = 2000;

// The DNP3 link checksum, computed bit by bit from the lowest bit, starting at 0 and complemented
// at the end. The header and each data block carry one of their own.
std::uint16_t crc(unsigned char const* p, std::size_t n) {
    std::uint16_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA6BC) : static_cast<std::uint16_t>(c >> 1);
    }
    return static_cast<std::uint16_t>(~c);
}

std::vector<unsigned char> frame(unsigned char control, std::vector<unsigned char> const& user) {
    // The length byte counts control, both addresses and the user data, but no checksums, so user
    // may hold at most 250 bytes. Six user bytes give length 11 and a frame of 10 + 6 + 2 = 18
    // bytes. The addresses, 10 as destination and 1 as source, go low byte first.
    std::vector<unsigned char> f = {0x05, 0x64, static_cast<unsigned char>(5 + user.size()),
                                    control, 10, 0, 1, 0};
    std::uint16_t c = crc(f.data(), 8);
    f.push_back(c & 0xFF);
    f.push_back(c >> 8);
    // Every 16 bytes get a checksum, as does a shorter rest: 20 bytes become 16 + 2 and 4 + 2.
    for (std::size_t at = 0; at < user.size(); at += 16) {
        std::size_t const n = std::min<std::size_t>(16, user.size() - at);
        std::size_t const from = f.size();
        f.insert(f.end(), user.begin() + static_cast<long>(at), user.begin() + static_cast<long>(at + n));
        c = crc(f.data() + from, n);
        f.push_back(c & 0xFF);
        f.push_back(c >> 8);
    }
    return f;
}

int connect_to(int p) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Without this, Nagle's algorithm could hold back a small frame until earlier data is
    // acknowledged, and the delay would show up in the round trips.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads whole frames until one carries the final segment of a response.
bool read_response(int fd, std::vector<unsigned char>& buffer) {
    for (;;) {
        // The buffer belongs to the caller, so bytes that arrive beyond the final frame are kept
        // for the next call.
        while (buffer.size() >= 10) {
            std::size_t const user = buffer[2] - 5u;
            // The inverse of frame(): 20 user bytes make two blocks, so 10 + 20 + 4 = 34 bytes;
            // none at all leaves the bare header of 10.
            std::size_t const total = 10 + user + 2 * ((user + 15) / 16);
            if (buffer.size() < total)
                break;
            // Byte 10 is the transport octet with its FIN bit, present only when there is user
            // data, hence the test of user first. The 0x40 bit marks a primary frame, so link
            // acknowledgements do not count as a response.
            bool const fin = user > 0 && (buffer[10] & 0x80) && (buffer[3] & 0x40);
            // Taken before the erase, which removes the header it is read from.
            unsigned char const function = buffer[3] & 0x0F;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(total));
            if (function == 3) {   // confirmed data: the link wants its ACK
                auto ack = frame(0x00, {});
                if (::write(fd, ack.data(), ack.size()) < 0)
                    return false;
            }
            // Tested after the acknowledgement, so a final frame that wants one gets it too.
            if (fin)
                return true;
        }
        unsigned char b[2048];
        ssize_t const n = ::read(fd, b, sizeof b);
        if (n <= 0)
            return false;
        buffer.insert(buffer.end(), b, b + n);
    }
}

// The order of the members matters: io is built from agent and out, and ep comes last so that it
// is destroyed before what it was given.
struct endpoint_under_test {
    endpoint_under_test() : agent("/etc/config/bench-dnp3/zel", 3, 5000, true, false, true), io(agent, out) {
        io.init(2, 2);
        qv::zel::dnp3::clocks c = qv::zel::dnp3::system_clocks();
        // Waits that go through this clock return at once instead of taking real time.
        c.wait = [](unsigned long) {};
        qv::zel::dnp3::environment env{agent, post, temperature, [this] { return &io; },
                                       []() -> std::optional<qv::zel::dnp3::dsl_view> { return std::nullopt; },
                                       [](qv::zel::firewall::service_access*) {}, [] { return 0; },
                                       [](char const*, bool, bool, lum::tcpip::address&) { return false; }};
        ep = std::make_unique<qv::zel::dnp3::endpoint>(env, c);
        // The configuration is stored first, so update() finds it before start() is called.
        agent.get("dnp3-os-config")->set("m=1;t=0");
        ep->update();
        ep->start();
    }
    lum::configs::agent agent;
    lum::test::quiet_outlets out;
    qv::zel::gpio::service io;
    std::atomic<int> post{1};
    std::atomic<int> temperature{41500};
    std::unique_ptr<qv::zel::dnp3::endpoint> ep;
};

// Made on the first call and never deleted, so the endpoint is not torn down while the process
// exits.
endpoint_under_test& running() {
    static endpoint_under_test* e = new endpoint_under_test;
    return *e;
}

// One master: link reset, then `n` class-0 READs; the round trips in us.
std::vector<double> master_trips(int n) {
    int fd = connect_to(port);
    std::vector<unsigned char> buffer;
    auto reset = frame(0xC0, {});
    (void)!::write(fd, reset.data(), reset.size());
    // Reading the acknowledgement here keeps it out of the first timed trip.
    unsigned char b[64];
    (void)!::read(fd, b, sizeof b);   // the ACK
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        // Transport octet, application control, READ, then object 60 variation 1 with the
        // qualifier for all points. The sequence numbers wrap at 64 and 16: trip 20 sends 0xD4 and
        // 0xC4.
        std::vector<unsigned char> user = {static_cast<unsigned char>(0xC0 | (i & 0x3F)),
                                           static_cast<unsigned char>(0xC0 | (i & 0x0F)), 0x01,
                                           0x3C, 0x01, 0x06};
        auto request = frame(0xC4, user);   // unconfirmed user data
        auto const t0 = std::chrono::steady_clock::now();
        // A failure ends this master's run early, which the trips counter reveals.
        if (::write(fd, request.data(), request.size()) < 0 || !read_response(fd, buffer))
            break;
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(fd);
    return out;
}

void echo_server() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(echo_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 8);
    for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        // A thread for each connection, so that several masters are answered at the same time as
        // they would be by separate peers.
        std::thread([c] {
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            unsigned char b[512];
            // answers each request with the size of a class-0 response
            std::vector<unsigned char> answer(96, 0x55);
            // One read is taken as one request, which holds because the client waits for its
            // answer before it writes again.
            while (::read(c, b, sizeof b) > 0)
                if (::write(c, answer.data(), answer.size()) < 0)
                    break;
            ::close(c);
        }).detach();
    }
}

std::vector<double> echo_trips(int n) {
    // Masters may arrive here together; the static's initialiser runs once while the others wait
    // for it. The pause lets the new thread reach listen() before the first connect.
    static bool started = [] {
        std::thread(echo_server).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }();
    (void)started;
    int fd = connect_to(echo_port);
    std::vector<double> out;
    auto request = frame(0xC4, {0xC0, 0xC0, 0x01, 0x3C, 0x01, 0x06});
    unsigned char b[512];
    for (int i = 0; i < n; ++i) {
        auto const t0 = std::chrono::steady_clock::now();
        (void)!::write(fd, request.data(), request.size());
        std::size_t got = 0;
        // TCP may deliver the answer in pieces. The 96 has to match the size echo_server() sends,
        // or the trips fall out of step.
        while (got < 96) {
            ssize_t k = ::read(fd, b, sizeof b);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(fd);
    return out;
}

// Takes a copy because it sorts. The index is cut down: for 2000 samples the median is element 999
// and the 0.99 quantile element 1979. No samples give 0, which the ratios in RoundTrip test for.
double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

std::vector<double> together(int masters, std::vector<double> (*one)(int)) {
    // Sized before the threads start, so each writes its own slot without a lock; the slots are
    // read only after the joins.
    std::vector<std::vector<double>> each(static_cast<std::size_t>(masters));
    std::vector<std::thread> threads;
    for (int m = 0; m < masters; ++m)
        threads.emplace_back([&, m] { each[static_cast<std::size_t>(m)] = one(trips); });
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    for (auto& e : each)
        all.insert(all.end(), e.begin(), e.end());
    return all;
}

void RoundTrip(benchmark::State& state) {
    running();
    int const masters = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto const ours = together(masters, master_trips);
        auto const echo = together(masters, echo_trips);
        double const m = quantile(ours, 0.5), p = quantile(ours, 0.99);
        double const em = quantile(echo, 0.5), ep = quantile(echo, 0.99);
        // The reported time is the median of one round trip in seconds, not the length of the
        // whole run.
        state.SetIterationTime(m / 1e6);
        state.counters["trips"] = static_cast<double>(ours.size());
        state.counters["median_us"] = m;
        state.counters["p99_us"] = p;
        state.counters["echo_median_us"] = em;
        state.counters["echo_p99_us"] = ep;
        state.counters["median_ratio"] = em > 0 ? m / em : 0;
        state.counters["p99_ratio"] = ep > 0 ? p / ep : 0;
        // The share of the 100-ms tick: a p99 of 500 us gives 0.005.
        state.counters["p99_of_tick"] = p / 100000.0;
    }
}

}  // namespace

BENCHMARK(RoundTrip)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
