// The web interface of monitor inside the simulated device, pinned to one
// core, with wrk (Connection: close) on two others:
//   BootToFirstPage  start of monitor -> the first 200 of /status/index.asp
//                    behind the Basic login, asked by one blocking connect
//                    after another (a refused one tried again at once);
//                    beside it start -> the console's greeting and start ->
//                    port 80 listening: goals 200 / greeting <= 1.1 and
//                    listening -> 200 within 50 ms
//   Static           /style.css behind the Basic login from the login
//                    cache, against lighttpd serving the same file with
//                    mod_auth (Basic, a plain user file): goal ratio >= 1
//   Asp              /status/index.asp, against the same page from a
//                    fork-per-request /bin/sh CGI under lighttpd's mod_cgi:
//                    goal ratio >= 50
//   StatusPage/<clients>  /status/index.asp behind the Basic login with
//                    16 and 64 clients closing every connection: pages a
//                    second (goal: twice those of the server before its
//                    pages stayed open between requests, run beside it:
//                    LUM_BENCH_BASE_MONITOR names that monitor, whose
//                    rounds then alternate with ours: ratio ours / base)
//   StaticDuringCommits  p99 of /style.css while a page saves the
//                    configuration again and again
//   RssAfterCrawl    monitor's RSS after 1,000 requests over every page
//                    against idle: goal flat, within 8 MB
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../web/server/servers.h"
#include "daemon/monitor_process.h"

namespace {

using namespace lum::web::bench;
using steady = std::chrono::steady_clock;

// Starts monitor on a pseudo-terminal of its own, applies requests to port 80 and records speed,
// processor time or memory as counters beside their goals. Each monitor belongs to a web_monitor
// object, whose constructor forks it and starts two watcher threads and whose destructor kills it,
// so one run's process is gone before the next takes the port. The benchmarks call first_page()
// before anything else, because its 200 shows that the server is up and accepts the login. The
// load then comes from wrk, curl or status_of(), and figures taken over several rounds are reduced
// to medians.
constexpr int MONITOR_CORE = 1;
// Text because it is pasted into the taskset command. It has to name the same core as
// MONITOR_CORE, or the ratio would compare two different shares of the processor.
constexpr char const* SERVER_CORE = "1";
constexpr int LIGHTTPD_PORT = 8090;
// Base64 of user and password, as Basic authentication sends them. The lighttpd user file and the
// curl commands spell out the same login, so a change here has to be made there too.
constexpr char const* AUTH = "YWRtaW46c2ltLWFkbWlu";   // admin:sim-admin
// RssAfterCrawl walks this list round robin: its 1000 requests make 166 full passes over the six
// entries and 4 requests more.
constexpr char const* PAGES[] = {"/status/index.asp", "/config/password.asp",
                                 "/config/backup.asp", "/style.css", "/images/qv-lomar.gif",
                                 "/cgi/syslog.txt"};

// The static's initialiser runs the script on the first call only and waits for it to end; later
// calls return at once, however many monitors a benchmark starts.
void device_programs() {
    static bool started = std::system("/etc/rc.device") == 0;
    (void)started;
}

// One GET with the login; its status, 0 when nothing answered.
int status_of(char const* path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = std::string("GET ") + path +
                              " HTTP/1.0\r\nAuthorization: Basic " + AUTH + "\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char buf[16] = {};
        pollfd p{fd, POLLIN, 0};
        // Twelve bytes just cover "HTTP/1.0 200": the code begins at offset 9, and the zeroed tail
        // of buf ends the number for atoi. A refused connection, 5 s of silence or a shorter first
        // read leaves status at 0, so callers that compare with 200 simply see "not yet".
        if (::poll(&p, 1, 5000) > 0 && ::read(fd, buf, 12) >= 12)
            status = std::atoi(buf + 9);
    }
    ::close(fd);
    return status;
}

// One monitor process for the life of the object. The watcher threads report through two atomics
// that hold -1 until the event is seen; start_ and master_ are set before the threads exist, so
// they can read them without a lock.
class web_monitor {
public:
    explicit web_monitor(std::string const& program = lum::test::monitor_path()) {
        // Comes before the clock is started, so the time the device's own programs take is not
        // counted as monitor's boot.
        device_programs();
        start_ = steady::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // The affinity is set in the child, before execl, because it survives the exec and is
            // inherited by the threads monitor creates. The benchmark process keeps its own cores.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(MONITOR_CORE, &one);
            sched_setaffinity(0, sizeof one, &one);
            ::execl(program.c_str(), program.c_str(), "-w", "/web", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // the console's output is drained so that monitor never blocks on
        // it; the moment its greeting shows is kept
        drain_ = std::thread([this] {
            char buf[4096];
            std::string seen;
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0) {
                // Once the greeting is found the text is no longer kept, but the reading must go
                // on: a full terminal buffer would stall monitor in its next write to the console.
                if (greeting_ms_ >= 0)
                    continue;
                // Text is gathered over several reads because the greeting may arrive in pieces.
                seen.append(buf, static_cast<size_t>(n));
                if (seen.find("Press return to login.") != std::string::npos)
                    greeting_ms_ = since_start_ms();
            }
        });
        // and the moment port 80 listens
        listen_watch_ = std::thread([this] {
            // Ends at the latest 10 s after the start, which also bounds the join in the
            // destructor. With a look about every half millisecond, listen_ms_ can be late by that
            // much plus one scan.
            while (listen_ms_ < 0 && since_start_ms() < 10000) {
                if (listening_on_80())
                    listen_ms_ = since_start_ms();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    // Milliseconds since the start, or -1 while the watcher has not seen the event; the same holds
    // for listen_ms().
    double greeting_ms() const { return greeting_ms_; }
    double listen_ms() const { return listen_ms_; }
    ~web_monitor() {
        // This thread ends by itself, so it is joined first; if port 80 never opens, the
        // destructor waits here until the 10 s are over.
        listen_watch_.join();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(master_);
        // Joined only after the kill, since the drain's read loop ends when monitor's side of the
        // terminal is closed. Joined earlier, it would wait for as long as monitor lives.
        drain_.join();
    }
    // Seconds to the first 200 of the status page; < 0 after 10 s.
    double first_page() {
        // The 10 s count from the start of monitor, not from this call, and so does the result.
        while (steady::now() - start_ < std::chrono::seconds(10)) {
            if (status_of("/status/index.asp") == 200)
                return std::chrono::duration<double>(steady::now() - start_).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    long rss_kb() const { return lum::test::rss_kb(pid_); }
    // In clock ticks; status_pages() converts them with _SC_CLK_TCK.
    long cpu_ticks() const { return lum::test::cpu_ticks(pid_); }

private:
    double since_start_ms() const {
        return std::chrono::duration<double, std::milli>(steady::now() - start_).count();
    }
    // Looks for a socket with local port 0050 (80 in hex), no peer and state 0A, which is LISTEN.
    // Reading the kernel's table finds the moment without a connection that the server under test
    // would have to handle.
    static bool listening_on_80() {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line))
            if (line.find(":0050 00000000:0000 0A") != std::string::npos)
                return true;
        return false;
    }

    steady::time_point start_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread drain_;
    std::thread listen_watch_;
    std::atomic<double> greeting_ms_{-1};
    std::atomic<double> listen_ms_{-1};
};

// lighttpd with the same file behind mod_auth, and the page from a shell
// script under mod_cgi.
class lighttpd {
public:
    // page is the HTML that monitor itself delivered, so the CGI script sends the same body and
    // the comparison is about how it is produced.
    explicit lighttpd(std::string const& page) {
        std::string const dir = "/tmp/web-bench-lighttpd";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/www").c_str(), 0755);
        run("cp /web/style.css " + dir + "/www/style.css");
        // The user file, the configuration and page.html lie beside www, outside the document
        // root, so a request cannot fetch them as files.
        std::ofstream(dir + "/users") << "admin:sim-admin\n";
        // The script needs no interpreter line because cgi.assign hands .sh files to /bin/sh. It
        // prints its own header and the blank line before the body.
        std::ofstream(dir + "/www/page.sh")
            << "printf 'Content-Type: text/html\\r\\n\\r\\n'\ncat " << dir << "/page.html\n";
        std::ofstream(dir + "/page.html") << page;
        std::ofstream(dir + "/lighttpd.conf")
            << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
            << "server.document-root = \"" << dir << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\nserver.port = " << LIGHTTPD_PORT << "\n"
            << "server.pid-file = \"" << dir << "/lighttpd.pid\"\n"
            << "server.errorlog = \"" << dir << "/lighttpd.err\"\n"
            << "server.max-connections = 1024\n"
            << "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" << dir << "/users\"\n"
            << "auth.require = ( \"/\" => (\"method\" => \"basic\", \"realm\" => \"bench\", "
               "\"require\" => \"valid-user\") )\n"
            << "cgi.assign = (\".sh\" => \"/bin/sh\")\n";
        // -D keeps lighttpd in the foreground as the first process of its own pid namespace. When
        // unshare goes, --kill-child takes lighttpd along, and with it the CGI children in that
        // namespace.
        server_ = std::make_unique<server>("unshare --pid --fork --kill-child taskset -c " +
                                           std::string(SERVER_CORE) +
                                           " /usr/sbin/lighttpd -D -f " + dir + "/lighttpd.conf");
        // Asks with the login, so a 200 proves both that the port is open and that mod_auth
        // accepts the user file. It gives up after 500 tries with 10 ms between them.
        for (int i = 0; i < 500 && !ready_; ++i) {
            ready_ = run("curl -s -o /dev/null -w '%{http_code}' -u admin:sim-admin "
                         "http://127.0.0.1:" + std::to_string(LIGHTTPD_PORT) + "/style.css") ==
                     "200";
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool ready() const { return ready_; }

private:
    // Held by pointer because the server may start only after the constructor has written its
    // configuration.
    std::unique_ptr<server> server_;
    bool ready_ = false;
};

std::string const auth_header = std::string("-H 'Authorization: Basic ") + AUTH + "'";

void BootToFirstPage(benchmark::State& state) {
    std::vector<double> page, greeting, listening;
    for (auto _ : state) {
        web_monitor m;
        double t = m.first_page();
        if (t < 0) {
            state.SkipWithError("no page within 10 s");
            return;
        }
        state.SetIterationTime(t);
        // The page may be served before the console greeting has been noticed, so both watchers
        // get up to 5 s more; otherwise their -1 would enter the medians. The page time t is
        // already fixed and is not affected.
        for (int i = 0; i < 1000 && (m.greeting_ms() < 0 || m.listen_ms() < 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        page.push_back(t * 1000);
        greeting.push_back(m.greeting_ms());
        listening.push_back(m.listen_ms());
    }
    state.counters["page_ms"] = median(page);
    state.counters["greeting_ms"] = median(greeting);
    state.counters["listening_ms"] = median(listening);
    // With a median page time of 220 ms and a greeting at 200 ms this gives 1.1, just at the goal.
    state.counters["page_per_greeting"] = median(greeting) > 0 ? median(page) / median(greeting) : 0;
    // A difference of two medians, not the median of each boot's own difference.
    state.counters["listening_to_page_ms"] = median(page) - median(listening);
    state.counters["goal_page_per_greeting"] = 1.1;
    state.counters["goal_listening_to_page_ms"] = 50;
}
BENCHMARK(BootToFirstPage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Ours against lighttpd, rounds alternating, medians.
void compare(benchmark::State& state, char const* ours_path, char const* theirs_path,
             double goal) {
    web_monitor m;
    if (m.first_page() < 0) {
        state.SkipWithError("monitor does not serve");
        return;
    }
    // Fetched from the running monitor before lighttpd is set up, as its constructor writes this
    // text to disk.
    std::string const page = run(std::string("curl -s -u admin:sim-admin http://127.0.0.1") +
                                 "/status/index.asp");
    lighttpd l(page);
    if (!l.ready()) {
        state.SkipWithError("lighttpd does not serve");
        return;
    }
    std::vector<double> ours, theirs, p99;
    for (auto _ : state) {
        // The two servers take turns within each round, so a slow drift of the machine touches
        // both sides alike.
        for (int r = 0; r < rounds(); ++r) {
            // The + 1 drops the leading slash, as wrk() is given paths without one here and in the
            // other benchmarks.
            figures a = wrk(80, ours_path + 1, true, 50, "2,3", "http", auth_header);
            figures b = wrk(LIGHTTPD_PORT, theirs_path + 1, true, 50, "2,3", "http", auth_header);
            ours.push_back(a.requests_per_s);
            theirs.push_back(b.requests_per_s);
            p99.push_back(a.p99_us);
        }
    }
    state.counters["ours_rps"] = median(ours);
    state.counters["lighttpd_rps"] = median(theirs);
    state.counters["ratio"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
    state.counters["ours_p99_us"] = median(p99);
    state.counters["goal_ratio"] = goal;
}

void Static(benchmark::State& state) { compare(state, "/style.css", "/style.css", 1.0); }
BENCHMARK(Static)->Iterations(1)->Unit(benchmark::kMillisecond);

void Asp(benchmark::State& state) { compare(state, "/status/index.asp", "/page.sh", 50.0); }
BENCHMARK(Asp)->Iterations(1)->Unit(benchmark::kMillisecond);

struct page_run {
    double pages_per_s = 0;
    double cpu_us_per_page = 0;   // monitor's user + system time
};

// One monitor program, started afresh; no pages when it does not serve.
page_run status_pages(std::string const& program, int clients) {
    // Local to this call, so each run pays for a fresh boot, and the destructor has ended this
    // monitor before the next program needs port 80.
    web_monitor m(program);
    if (m.first_page() < 0)
        return {};
    // Read after the first page, which keeps the processor time of the boot out of the figure.
    long const before = m.cpu_ticks();
    figures f = wrk(80, "status/index.asp", true, clients, "2,3", "http", auth_header);
    // Ticks to microseconds: at 100 ticks a second, 250 ticks are 2,500,000 us, and over 10,000
    // pages that makes 250 us a page.
    double const cpu_us = static_cast<double>(m.cpu_ticks() - before) * 1e6 /
                          static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {f.requests_per_s, f.requests > 0 ? cpu_us / f.requests : 0};
}

void StatusPage(benchmark::State& state) {
    char const* base = std::getenv("LUM_BENCH_BASE_MONITOR");
    int const clients = static_cast<int>(state.range(0));
    std::vector<double> pages, base_pages, cpu, base_cpu;
    for (auto _ : state)
        for (int r = 0; r < rounds(); ++r) {
            page_run ours = status_pages(lum::test::monitor_path(), clients);
            pages.push_back(ours.pages_per_s);
            cpu.push_back(ours.cpu_us_per_page);
            if (base) {
                page_run theirs = status_pages(base, clients);
                base_pages.push_back(theirs.pages_per_s);
                base_cpu.push_back(theirs.cpu_us_per_page);
            }
        }
    // A run that did not serve counts as 0 pages, so the failure shows in the median after all
    // rounds.
    if (median(pages) <= 0) {
        state.SkipWithError("monitor does not serve");
        return;
    }
    state.counters["pages_per_s"] = median(pages);
    state.counters["cpu_us_per_page"] = median(cpu);
    if (base) {
        state.counters["base_pages_per_s"] = median(base_pages);
        state.counters["base_cpu_us_per_page"] = median(base_cpu);
        // Below 1 means that ours spends less processor time on a page than the base; for ratio,
        // above 1 means that ours is faster.
        state.counters["cpu_ratio"] = median(base_cpu) > 0 ? median(cpu) / median(base_cpu) : 0;
        state.counters["ratio"] = median(base_pages) > 0 ? median(pages) / median(base_pages) : 0;
        state.counters["goal_ratio"] = 2.0;
    }
}
BENCHMARK(StatusPage)->Arg(16)->Arg(64)->ArgName("clients")->Iterations(1)->Unit(benchmark::kMillisecond);

void StaticDuringCommits(benchmark::State& state) {
    web_monitor m;
    if (m.first_page() < 0) {
        state.SkipWithError("monitor does not serve");
        return;
    }
    // Two small pages: one prints the token a POST has to carry, the other commits the
    // configuration and prints the result. printf '%s' keeps the percent signs of the page tags
    // from being read as formats.
    run("mkdir -p /web/bench && printf '%s' '<% write(zelGet(\"csrf-token\")); %>' > "
        "/web/bench/token.asp && printf '%s' '<% write(zelSet(\"commit\")); %>' > "
        "/web/bench/commit.asp");
    std::string const token =
        run("curl -s -u admin:sim-admin http://127.0.0.1/bench/token.asp");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread saver([&] {
        while (!stop) {
            // Only an answer of "0" is counted, so the commits counter tells how many saves really
            // accompanied the measurement.
            if (run("curl -s -u admin:sim-admin -H 'Origin: http://127.0.0.1' -d csrf=" + token +
                    " http://127.0.0.1/bench/commit.asp") == "0")
                ++commits;
        }
    });
    std::vector<double> p99;
    for (auto _ : state)
        for (int r = 0; r < rounds(); ++r)
            p99.push_back(wrk(80, "style.css", true, 50, "2,3", "http", auth_header).p99_us);
    // The saver uses stop, commits and token by reference, so it must be joined before they go out
    // of scope. It finishes the request in hand first, and commits is read when it can no longer
    // change.
    stop = true;
    saver.join();
    state.counters["p99_us"] = median(p99);
    state.counters["commits"] = commits.load();
}
BENCHMARK(StaticDuringCommits)->Iterations(1)->Unit(benchmark::kMillisecond);

void RssAfterCrawl(benchmark::State& state) {
    web_monitor m;
    if (m.first_page() < 0) {
        state.SkipWithError("monitor does not serve");
        return;
    }
    // Gives the work of starting up a second to settle before the idle figure is taken, as all
    // growth is measured against it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long const idle = m.rss_kb();
    long after = idle;
    for (auto _ : state) {
        constexpr int requests = 1000;
        for (int i = 0; i < requests; ++i)
            status_of(PAGES[i % (sizeof PAGES / sizeof PAGES[0])]);
        after = m.rss_kb();
    }
    state.counters["idle_kb"] = idle;
    state.counters["after_kb"] = after;
    state.counters["growth_kb"] = after - idle;
    state.counters["goal_kb"] = 8 * 1024;
}
BENCHMARK(RssAfterCrawl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
