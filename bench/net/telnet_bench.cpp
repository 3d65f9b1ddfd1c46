// Telnet as its users feel it, through the real telnet client on a
// pseudo-terminal, against socat on the same path (the client, loopback, a
// server):
//   PwdRoundTrip   "pwd" and Enter -> the next prompt, over our server
//   SocatEcho      a line and Enter -> its echo back, socat running cat;
//                  goal: PwdRoundTrip <= 2x SocatEcho
//   Bulk           a command writing 2 MB -> its last line, over our server
//   SocatBulk      a line -> the same 2 MB from socat; goal: Bulk's rate
//                  >= 0.8x SocatBulk's
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/telnet_server.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int bulk_bytes = 2000000;
constexpr char const* prompt = "bench> ";
constexpr char const* bulk_end = "end of bulk";
constexpr char const* bulk_file = "/tmp/telnet-bench-bulk.txt";
constexpr char const* echo_port = "2323";
constexpr char const* bulk_port = "2324";
constexpr unsigned long accept_timeout_us = 500000;

std::string bulk_line(int i) {
    char text[80];
    std::snprintf(text, sizeof text, "line %06d %s", i,
                  "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVW");
    return text;
}

// The 2 MB both servers send: numbered lines, then the end line.
template <typename Line>
void each_bulk_line(Line line) {
    int sent = 0;
    for (int i = 1; sent < bulk_bytes; ++i) {
        std::string const l = bulk_line(i);
        line(l);
        sent += static_cast<int>(l.size()) + 2;  // CR LF on the wire
    }
    line(bulk_end);
}

struct bulk_command {
    void run(std::ostream& out, lum::command::shell&, int, char**) {
        each_bulk_line([&out](std::string const& l) { out << l << "\n"; });
        out << std::flush;
    }
};

// The telnet client under a pseudo-terminal, as a person runs it.
class telnet_client {
public:
    explicit telnet_client(char const* port) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0)
            throw std::runtime_error("forkpty");
        if (pid_ == 0) {
            ::execlp("telnet", "telnet", "127.0.0.1", port, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~telnet_client() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(master_);
    }
    telnet_client(telnet_client const&) = delete;
    telnet_client& operator=(telnet_client const&) = delete;

    void type(std::string const& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("typing");
    }
    // Reads the screen until `what` has appeared `times` more times.
    void until(std::string const& what, int times = 1) {
        auto const limit = steady::now() + std::chrono::seconds(20);
        for (;;) {
            std::size_t at;
            while (times > 0 && (at = screen_.find(what, searched_)) != std::string::npos) {
                searched_ = at + what.size();
                --times;
            }
            if (times == 0)
                break;
            // Only the tail can still hold the start of `what`.
            if (screen_.size() > what.size() && searched_ < screen_.size() - what.size())
                searched_ = screen_.size() - what.size();
            pollfd p{master_, POLLIN, 0};
            if (steady::now() > limit || ::poll(&p, 1, 1000) < 0)
                throw std::runtime_error("no '" + what + "' on the screen, which ends in '" +
                                         screen_.substr(screen_.size() - std::min<std::size_t>(
                                                                             screen_.size(), 200)) +
                                         "'");
            if (!(p.revents & POLLIN))
                continue;
            char buffer[65536];
            ssize_t const n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("the client ended before '" + what + "'");
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        screen_.erase(0, searched_);
        searched_ = 0;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::size_t searched_ = 0;
};

// Our server on port 23, no login, with the bulk command.
struct our_server {
    our_server() {
        proto.environ_set("PS1", prompt);
        proto.insert(bulk_item, "/bin");
        server.start(lum::tcpip::address(), accept_timeout_us);
    }
    std::ostringstream log;
    lum::command::shell proto{0, "/", log};
    bulk_command bulk;
    lum::command::item_handler<bulk_command> bulk_item{"bulk", bulk, &bulk_command::run,
                                                       nullptr};
    lum::tcpip::telnet_server server{"bench", "Benchmark", proto, 5, 115, 16384, 1024, 0,
                                     false};
};

our_server& ours() {
    static our_server* s = new our_server;
    return *s;
}

// socat on a loopback port, serving each connection with a shell command.
class socat_server {
public:
    socat_server(char const* port, std::string const& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string const listen = std::string("TCP-LISTEN:") + port + ",reuseaddr,fork";
            std::string const serve = "SYSTEM:" + command;
            // The readiness probe below makes it complain once.
            int const quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            ::execlp("socat", "socat", listen.c_str(), serve.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once a connection is taken.
        for (int i = 0; i < 200; ++i) {
            std::string const probe = std::string("exec 3<>/dev/tcp/127.0.0.1/") + port;
            if (std::system(("bash -c '" + probe + "' 2>/dev/null").c_str()) == 0)
                return;
            ::usleep(10000);
        }
        throw std::runtime_error("socat does not listen");
    }
    ~socat_server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

void PwdRoundTrip(benchmark::State& state) {
    ours();
    telnet_client c("23");
    c.until(prompt);
    for (auto _ : state) {
        auto const t0 = steady::now();
        c.type("pwd\r");
        c.until(std::string("/\r\n") + prompt);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    }
}
BENCHMARK(PwdRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void SocatEcho(benchmark::State& state) {
    socat_server echo(echo_port, "cat");
    telnet_client c(echo_port);
    c.until("Escape character");
    for (auto _ : state) {
        auto const t0 = steady::now();
        c.type("pwd\r");
        // The terminal's own echo, then socat's.
        c.until("pwd\r\n", 2);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    }
}
BENCHMARK(SocatEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void Bulk(benchmark::State& state) {
    ours();
    telnet_client c("23");
    c.until(prompt);
    for (auto _ : state) {
        auto const t0 = steady::now();
        c.type("bulk\r");
        c.until(std::string(bulk_end) + "\r\n" + prompt);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * bulk_bytes);
}
BENCHMARK(Bulk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void SocatBulk(benchmark::State& state) {
    {
        std::ofstream file(bulk_file, std::ios::binary);
        each_bulk_line([&file](std::string const& l) { file << l << "\r\n"; });
    }
    // The connection stays open: the client drops what it has not shown
    // yet when the server closes.
    socat_server bulk(bulk_port,
                      std::string("read line && cat ") + bulk_file + " && exec cat >/dev/null");
    for (auto _ : state) {
        telnet_client c(bulk_port);
        c.until("Escape character");
        auto const t0 = steady::now();
        c.type("go\r");
        c.until(bulk_end);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * bulk_bytes);
}
BENCHMARK(SocatBulk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
