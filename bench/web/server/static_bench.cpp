// Static files from the web server core's test driver against lighttpd,
// inside the simulated device: each server pinned to one core, wrk on two
// others, every connection closed after its answer (the core never keeps
// one open), and lighttpd with keep-alive for reference.
//
//   LUM_BENCH_WRK_SECONDS  length of each wrk run (default 8)
//   LUM_BENCH_ROUNDS       rounds per comparison, medians reported (default 5)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int OURS_PORT = 18080;
constexpr int LIGHTTPD_PORT = 18081;
constexpr const char* SERVER_CORE = "1";
constexpr const char* WRK_CORES = "2,3";
constexpr int SMALL_FILE_BYTES = 1386;
constexpr int LARGE_FILE_BYTES = 1 << 20;

const std::string dir = "/tmp/web-bench";

std::string run(std::string const& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A background command; stopped (SIGTERM, then waited for) when destroyed.
class server {
public:
    explicit server(std::string const& command) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~server() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    server(server const&) = delete;
    server& operator=(server const&) = delete;

private:
    pid_t pid_ = -1;
};

bool answers(int port) {
    for (int i = 0; i < 500; ++i) {
        std::string code = run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                               std::to_string(port) + "/small.html");
        if (code == "200")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void prepare() {
    static bool done = false;
    if (done)
        return;
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/www").c_str(), 0755);
    std::string small(SMALL_FILE_BYTES, 'x');
    for (int i = 0; i < SMALL_FILE_BYTES; i += 64)
        small[static_cast<size_t>(i)] = '\n';
    std::ofstream(dir + "/www/small.html") << small;
    run("head -c " + std::to_string(LARGE_FILE_BYTES) + " /dev/urandom > " + dir + "/www/large.txt");
    std::ofstream(dir + "/lighttpd.conf")
        << "server.document-root = \"" << dir << "/www\"\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << LIGHTTPD_PORT << "\n"
        << "server.pid-file = \"" << dir << "/lighttpd.pid\"\n"
        << "server.errorlog = \"" << dir << "/lighttpd.err\"\n"
        << "server.max-connections = 1024\n"
        << "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\")\n";
    done = true;
}

struct figures {
    double requests_per_s = 0;
    double bytes_per_s = 0;
    double p50_us = 0;
    double p99_us = 0;
};

double with_unit(std::string const& text, std::map<std::string, double> const& units) {
    size_t end = 0;
    double value = std::stod(text, &end);
    std::string unit = text.substr(end);
    auto found = units.find(unit);
    return found == units.end() ? value : value * found->second;
}

figures wrk(int port, std::string const& file, bool close_each) {
    const char* seconds = std::getenv("LUM_BENCH_WRK_SECONDS");
    std::string command = std::string("taskset -c ") + WRK_CORES + " wrk -t2 -c50 -d" +
                          (seconds ? seconds : "8") + "s --latency " +
                          (close_each ? "-H 'Connection: close' " : "") + "http://127.0.0.1:" +
                          std::to_string(port) + "/" + file + " 2>&1";
    std::string out = run(command);
    figures f;
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, double> time_units = {{"us", 1}, {"ms", 1e3}, {"s", 1e6}};
    std::map<std::string, double> size_units = {{"B", 1}, {"KB", 1024}, {"MB", 1 << 20},
                                                {"GB", 1 << 30}};
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "Requests/sec:")
            f.requests_per_s = std::stod(second);
        else if (first == "Transfer/sec:")
            f.bytes_per_s = with_unit(second, size_units);
        else if (first == "50%")
            f.p50_us = with_unit(second, time_units);
        else if (first == "99%")
            f.p99_us = with_unit(second, time_units);
        if (line.find("Non-2xx") != std::string::npos || line.find("Socket errors") != std::string::npos)
            std::fprintf(stderr, "wrk on port %d: %s\n", port, line.c_str());
    }
    return f;
}

// Both servers on the same core, started once; alternate which one goes
// first in each round so a busy machine favours neither.
class servers {
public:
    servers() {
        prepare();
        std::string pin = std::string("taskset -c ") + SERVER_CORE + " ";
        ours_ = std::make_unique<server>(pin + LUM_WEB_DRIVER + " --root " + dir + "/www --port " +
                                         std::to_string(OURS_PORT) + " --page /small.html");
        lighttpd_ = std::make_unique<server>("unshare --pid --fork --kill-child " + pin +
                                             "/usr/sbin/lighttpd -D -f " + dir + "/lighttpd.conf");
        ready_ = answers(OURS_PORT) && answers(LIGHTTPD_PORT);
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<server> ours_, lighttpd_;
    bool ready_ = false;
};

servers& both() {
    static servers instance;
    return instance;
}

int rounds() {
    const char* text = std::getenv("LUM_BENCH_ROUNDS");
    int n = text ? std::atoi(text) : 5;
    return n > 0 ? n : 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rounds of ours against lighttpd on one file; counters are medians.
void compare(benchmark::State& state, std::string const& file) {
    if (!both().ready()) {
        state.SkipWithError("a server did not answer");
        return;
    }
    std::vector<double> ratios, ours_rps, their_rps, ours_mib, their_mib, ours_p50, ours_p99,
        their_p50, their_p99;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            figures ours, theirs;
            if (r % 2 == 0) {
                ours = wrk(OURS_PORT, file, true);
                theirs = wrk(LIGHTTPD_PORT, file, true);
            } else {
                theirs = wrk(LIGHTTPD_PORT, file, true);
                ours = wrk(OURS_PORT, file, true);
            }
            bool large = file != "small.html";
            double a = large ? ours.bytes_per_s : ours.requests_per_s;
            double b = large ? theirs.bytes_per_s : theirs.requests_per_s;
            ratios.push_back(b > 0 ? a / b : 0);
            ours_rps.push_back(ours.requests_per_s);
            their_rps.push_back(theirs.requests_per_s);
            ours_mib.push_back(ours.bytes_per_s / (1 << 20));
            their_mib.push_back(theirs.bytes_per_s / (1 << 20));
            ours_p50.push_back(ours.p50_us);
            ours_p99.push_back(ours.p99_us);
            their_p50.push_back(theirs.p50_us);
            their_p99.push_back(theirs.p99_us);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["ours_req_per_s"] = median(ours_rps);
    state.counters["lighttpd_req_per_s"] = median(their_rps);
    state.counters["ours_MiB_per_s"] = median(ours_mib);
    state.counters["lighttpd_MiB_per_s"] = median(their_mib);
    state.counters["ours_p50_us"] = median(ours_p50);
    state.counters["ours_p99_us"] = median(ours_p99);
    state.counters["lighttpd_p50_us"] = median(their_p50);
    state.counters["lighttpd_p99_us"] = median(their_p99);
}

// The 1,386-byte page: requests per second, ours / lighttpd (goal >= 1.0).
void BM_small_page_closing(benchmark::State& s) { compare(s, "small.html"); }

// The 1 MiB file: throughput, ours / lighttpd.
void BM_1mib_file_closing(benchmark::State& s) { compare(s, "large.txt"); }

// For reference: lighttpd keeping its connections open.
void BM_small_page_lighttpd_keepalive(benchmark::State& state) {
    if (!both().ready()) {
        state.SkipWithError("a server did not answer");
        return;
    }
    figures f;
    for (auto _ : state)
        f = wrk(LIGHTTPD_PORT, "small.html", false);
    state.counters["req_per_s"] = f.requests_per_s;
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
}

BENCHMARK(BM_small_page_closing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_1mib_file_closing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_small_page_lighttpd_keepalive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
