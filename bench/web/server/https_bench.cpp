// HTTPS of the web server core's test driver against lighttpd with
// mod_openssl, inside the simulated device, each server pinned to one
// core: new handshakes per second (openssl s_time -new) with an RSA-2048
// and with an EC P-256 certificate, and a static page over HTTPS with
// wrk (every connection closed after its answer, as the core does).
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

constexpr int OURS_PORT = 18090;
constexpr int OURS_TLS_PORT = 443;
constexpr int LIGHTTPD_PORT = 18091;
constexpr int LIGHTTPD_TLS_PORT = 18443;
constexpr char const* SERVER_CORE = "1";
constexpr int PAGE_BYTES = 1386;
const std::string dir = "/tmp/web-https-bench";

void prepare() {
    static bool done = false;
    if (done)
        return;
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/www").c_str(), 0755);
    std::ofstream(dir + "/www/small.html") << std::string(PAGE_BYTES, 'x');
    for (auto [name, args] : {std::pair<char const*, char const*>{"rsa", "rsa:2048"},
                              {"ec", "ec -pkeyopt ec_paramgen_curve:P-256"}}) {
        run(std::string("openssl req -x509 -newkey ") + args + " -nodes -days 2 -subj /CN=bench" +
            " -keyout " + dir + "/" + name + ".key -out " + dir + "/" + name + ".crt 2>&1");
        std::ofstream(dir + "/lighttpd-" + name + ".conf")
            << "server.modules += (\"mod_openssl\")\n"
            << "server.document-root = \"" << dir << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << LIGHTTPD_PORT << "\n"
            << "server.pid-file = \"" << dir << "/lighttpd.pid\"\n"
            << "server.errorlog = \"" << dir << "/lighttpd.err\"\n"
            << "server.max-connections = 1024\n"
            << "mimetype.assign = (\".html\" => \"text/html\")\n"
            << "$SERVER[\"socket\"] == \"127.0.0.1:" << LIGHTTPD_TLS_PORT << "\" {\n"
            << "  ssl.engine = \"enable\"\n"
            << "  ssl.pemfile = \"" << dir << "/" << name << ".crt\"\n"
            << "  ssl.privkey = \"" << dir << "/" << name << ".key\"\n"
            << "}\n";
    }
    done = true;
}

// Both servers with one kind of key, started for one benchmark.
class servers {
public:
    explicit servers(std::string const& key) {
        prepare();
        std::string pin = std::string("taskset -c ") + SERVER_CORE + " ";
        ours_ = std::make_unique<server>(pin + LUM_WEB_DRIVER + " --root " + dir + "/www --port " +
                                         std::to_string(OURS_PORT) + " --page /small.html --https " +
                                         dir + "/" + key + ".crt " + dir + "/" + key + ".key");
        lighttpd_ = std::make_unique<server>("unshare --pid --fork --kill-child " + pin +
                                             "/usr/sbin/lighttpd -D -f " + dir + "/lighttpd-" +
                                             key + ".conf");
        ready_ = answers(OURS_PORT, "/small.html") && answers(LIGHTTPD_PORT, "/small.html");
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<server> ours_, lighttpd_;
    bool ready_ = false;
};

// Handshakes per second of s_time -new against one port.
double handshakes(int port) {
    const char* seconds = std::getenv("LUM_BENCH_WRK_SECONDS");
    std::string out = run("taskset -c 2 openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                          " -new -time " + (seconds ? seconds : "8") + " 2>&1");
    // "N connections in T real seconds, ..."
    size_t at = out.find(" connections in ");
    if (at == std::string::npos)
        return 0;
    size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    double n = std::stod(out.substr(start, at - start));
    double t = std::stod(out.substr(at + 16));
    return t > 0 ? n / t : 0;
}

void compare_handshakes(benchmark::State& state, std::string const& key) {
    servers both(key);
    if (!both.ready()) {
        state.SkipWithError("a server did not answer");
        return;
    }
    std::vector<double> ratios, ours, theirs;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            double a, b;
            if (r % 2 == 0) {
                a = handshakes(OURS_TLS_PORT);
                b = handshakes(LIGHTTPD_TLS_PORT);
            } else {
                b = handshakes(LIGHTTPD_TLS_PORT);
                a = handshakes(OURS_TLS_PORT);
            }
            ratios.push_back(b > 0 ? a / b : 0);
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ours_per_s"] = median(ours);
    state.counters["lighttpd_per_s"] = median(theirs);
}

// New handshakes per second, ours / lighttpd.
void BM_handshakes_rsa2048(benchmark::State& s) { compare_handshakes(s, "rsa"); }
void BM_handshakes_ec_p256(benchmark::State& s) { compare_handshakes(s, "ec"); }

// The 1,386-byte page over HTTPS, requests per second, ours / lighttpd.
void BM_page_over_https(benchmark::State& state) {
    servers both("ec");
    if (!both.ready()) {
        state.SkipWithError("a server did not answer");
        return;
    }
    std::vector<double> ratios, ours, theirs;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            figures a = wrk(OURS_TLS_PORT, "small.html", true, 50, "2,3", "https");
            figures b = wrk(LIGHTTPD_TLS_PORT, "small.html", true, 50, "2,3", "https");
            ratios.push_back(b.requests_per_s > 0 ? a.requests_per_s / b.requests_per_s : 0);
            ours.push_back(a.requests_per_s);
            theirs.push_back(b.requests_per_s);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ours_req_per_s"] = median(ours);
    state.counters["lighttpd_req_per_s"] = median(theirs);
}

BENCHMARK(BM_handshakes_rsa2048)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_handshakes_ec_p256)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_page_over_https)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
