// Static files from the web server core's test driver against lighttpd,
// inside the simulated device: each server pinned to one core, wrk on two
// others, every connection closed after its answer (the core never keeps
// one open), and lighttpd with keep-alive for reference.
//
//   BM_closing/<what>/<clients>  the web root's style sheet (1,046 bytes),
//                    an image of it (3,654 bytes) and a page that is not
//                    there (404), with 1, 16 and 64 clients at a time, each
//                    client closing every connection: requests a second,
//                    ours / lighttpd (goal >= 1.0), and each server's CPU
//                    time (user + system) per request
//
//   LUM_BENCH_WRK_SECONDS, LUM_BENCH_ROUNDS: see servers.h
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

#include "servers.h"

namespace {

using namespace lum::web::bench;

constexpr int OURS_PORT = 18080;
constexpr int LIGHTTPD_PORT = 18081;
constexpr const char* SERVER_CORE = "1";
constexpr int SMALL_FILE_BYTES = 1386;
constexpr int LARGE_FILE_BYTES = 1 << 20;

const std::string dir = "/tmp/web-bench";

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
    mkdir((dir + "/www/images").c_str(), 0755);
    // with their times: a file written just now is read afresh by our
    // server for its first seconds, which the web root's never are
    run("cp -p " + std::string(LUM_WEB_ROOT) + "/style.css " + dir + "/www/style.css");
    run("cp -p " + std::string(LUM_WEB_ROOT) + "/images/qv-lomar.gif " + dir + "/www/images/");
    std::ofstream(dir + "/lighttpd.conf")
        << "server.document-root = \"" << dir << "/www\"\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << LIGHTTPD_PORT << "\n"
        << "server.pid-file = \"" << dir << "/lighttpd.pid\"\n"
        << "server.errorlog = \"" << dir << "/lighttpd.err\"\n"
        << "server.max-connections = 1024\n"
        << "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\", "
           "\".css\" => \"text/css\", \".gif\" => \"image/gif\")\n";
    done = true;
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
        ready_ = answers(OURS_PORT, "/small.html") && answers(LIGHTTPD_PORT, "/small.html");
    }
    bool ready() const { return ready_; }
    pid_t ours() const { return ours_->group(); }
    pid_t lighttpd() const { return lighttpd_->group(); }

private:
    std::unique_ptr<server> ours_, lighttpd_;
    bool ready_ = false;
};

servers& both() {
    static servers instance;
    return instance;
}

// A wrk run with the server's CPU time (user + system) per request in it;
// steadier than the rate on a shared machine.
struct measured {
    figures wrk;
    double cpu_us_per_request = 0;
};

measured run_against(int port, pid_t group, std::string const& file, int clients) {
    measured m;
    double before = group_cpu_us(group);
    m.wrk = wrk(port, file, true, clients);
    double used = group_cpu_us(group) - before;
    m.cpu_us_per_request = m.wrk.requests > 0 ? used / m.wrk.requests : 0;
    return m;
}

// Rounds of ours against lighttpd on one file; counters are medians.
void compare(benchmark::State& state, std::string const& file, int clients = 50) {
    if (!both().ready()) {
        state.SkipWithError("a server did not answer");
        return;
    }
    std::vector<double> ratios, ours_rps, their_rps, ours_mib, their_mib, ours_p50, ours_p99,
        their_p50, their_p99, ours_cpu, their_cpu;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            measured our_run, their_run;
            if (r % 2 == 0) {
                our_run = run_against(OURS_PORT, both().ours(), file, clients);
                their_run = run_against(LIGHTTPD_PORT, both().lighttpd(), file, clients);
            } else {
                their_run = run_against(LIGHTTPD_PORT, both().lighttpd(), file, clients);
                our_run = run_against(OURS_PORT, both().ours(), file, clients);
            }
            figures const& ours = our_run.wrk;
            figures const& theirs = their_run.wrk;
            ours_cpu.push_back(our_run.cpu_us_per_request);
            their_cpu.push_back(their_run.cpu_us_per_request);
            bool large = file == "large.txt";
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
    state.counters["ours_cpu_us_per_req"] = median(ours_cpu);
    state.counters["lighttpd_cpu_us_per_req"] = median(their_cpu);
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

// The web root's small files and a 404, one client to 64.
char const* const CLOSING_FILES[] = {"style.css", "images/qv-lomar.gif", "no-such-page.html"};
void BM_closing(benchmark::State& s) {
    compare(s, CLOSING_FILES[s.range(0)], static_cast<int>(s.range(1)));
    s.SetLabel(CLOSING_FILES[s.range(0)]);
}

BENCHMARK(BM_closing)
    ->ArgsProduct({{0, 1, 2}, {1, 16, 64}})
    ->ArgNames({"file", "clients"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_small_page_closing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_1mib_file_closing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_small_page_lighttpd_keepalive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
