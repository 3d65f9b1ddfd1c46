// Static files from the web server core's test driver against lighttpd,
// inside the simulated device: each server pinned to one core, wrk on two
// others, every connection closed after its answer (the core never keeps
// one open), and lighttpd with keep-alive for reference.
//
//   LUM_BENCH_WRK_SECONDS  length of each wrk run (default 8)
#include <benchmark/benchmark.h>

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

std::map<std::string, figures> results;

void report(benchmark::State& state, figures const& f) {
    state.counters["req_per_s"] = f.requests_per_s;
    state.counters["MiB_per_s"] = f.bytes_per_s / (1 << 20);
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
}

void measure(benchmark::State& state, std::string const& name, bool ours, std::string const& file,
             bool close_each) {
    prepare();
    std::string pin = std::string("taskset -c ") + SERVER_CORE + " ";
    std::string command =
        ours ? pin + LUM_WEB_DRIVER + " --root " + dir + "/www --port " + std::to_string(OURS_PORT) +
                   " --page /small.html"
             : "unshare --pid --fork --kill-child " + pin + "/usr/sbin/lighttpd -D -f " + dir +
                   "/lighttpd.conf";
    server s(command);
    int port = ours ? OURS_PORT : LIGHTTPD_PORT;
    if (!answers(port)) {
        state.SkipWithError("server did not answer");
        return;
    }
    figures f;
    for (auto _ : state)
        f = wrk(port, file, close_each);
    results[name] = f;
    report(state, f);
}

void BM_small_ours(benchmark::State& s) { measure(s, "small_ours", true, "small.html", true); }
void BM_small_lighttpd(benchmark::State& s) {
    measure(s, "small_lighttpd", false, "small.html", true);
}
void BM_small_lighttpd_keepalive(benchmark::State& s) {
    measure(s, "small_lighttpd_keepalive", false, "small.html", false);
}
void BM_large_ours(benchmark::State& s) { measure(s, "large_ours", true, "large.txt", true); }
void BM_large_lighttpd(benchmark::State& s) {
    measure(s, "large_lighttpd", false, "large.txt", true);
}

// The ratios the figures are judged by: ours / lighttpd.
void BM_ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["small_req_ratio"] =
        ratio(results["small_ours"].requests_per_s, results["small_lighttpd"].requests_per_s);
    state.counters["large_throughput_ratio"] =
        ratio(results["large_ours"].bytes_per_s, results["large_lighttpd"].bytes_per_s);
}

BENCHMARK(BM_small_ours)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_small_lighttpd)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_small_lighttpd_keepalive)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_large_ours)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_large_lighttpd)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ratios)->Iterations(1);

}  // namespace
