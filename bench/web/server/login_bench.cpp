// The cost of the login step: a page behind a Basic limit, its login
// served from the cache, against the same page under no limit, from one
// server of the core's test driver pinned to one core.
//
//   LUM_BENCH_WRK_SECONDS, LUM_BENCH_ROUNDS: see servers.h
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "servers.h"

namespace {

using namespace lum::web::bench;

constexpr int PORT = 18095;
constexpr int PAGE_BYTES = 1386;
const std::string dir = "/tmp/web-login-bench";

void BM_cached_basic_login_against_no_limit(benchmark::State& state) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/www").c_str(), 0755);
    mkdir((dir + "/www/secret").c_str(), 0755);
    std::ofstream(dir + "/www/small.html") << std::string(PAGE_BYTES, 'x');
    std::ofstream(dir + "/www/secret/small.html") << std::string(PAGE_BYTES, 'x');
    server ours("taskset -c 1 " LUM_WEB_DRIVER " --root " + dir + "/www --port " +
                std::to_string(PORT) + " --page /small.html --basic /secret/ bench bench-pw");
    if (!answers(PORT, "/small.html")) {
        state.SkipWithError("the server did not answer");
        return;
    }
    // "bench:bench-pw"
    std::string const login = "-H 'Authorization: Basic YmVuY2g6YmVuY2gtcHc='";
    std::vector<double> ratios, limited, open;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            figures a = wrk(PORT, "secret/small.html", true, 50, "2,3", "http", login);
            figures b = wrk(PORT, "small.html", true, 50, "2,3", "http", login);
            ratios.push_back(b.requests_per_s > 0 ? a.requests_per_s / b.requests_per_s : 0);
            limited.push_back(a.requests_per_s);
            open.push_back(b.requests_per_s);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["login_req_per_s"] = median(limited);
    state.counters["no_limit_req_per_s"] = median(open);
}

BENCHMARK(BM_cached_basic_login_against_no_limit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
