// An ASP page of our server against the same output from a /bin/sh CGI
// script under lighttpd with mod_cgi (a process per request), and against
// our static file of the same bytes (the cost of the interpreter).
// Inside the simulated device: each server pinned to one core, wrk on two
// others, every connection closed after its answer.
//
//   LUM_BENCH_WRK_SECONDS, LUM_BENCH_ROUNDS: see servers.h
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "servers.h"

namespace {

using namespace lum::web::bench;

constexpr int OURS_PORT = 18090;
constexpr int LIGHTTPD_PORT = 18091;
constexpr const char* SERVER_CORE = "1";

const std::string dir = "/tmp/web-asp-bench";

// A few writes and two calls of the test function: 1,4xx bytes.
const char* const PAGE =
    "<html><head><title>Status</title></head><body>\n"
    "<% write('<h1>Router status</h1>\\n'); write('<table>\\n');\n"
    "write(repeat('<tr><td>eth0</td><td>up</td><td>12345 packets</td></tr>\\n', 16));\n"
    "write('</table>\\n');\n"
    "write(repeat('<p>All links are up and running.</p>\\n', 8)); write('<p>end</p>\\n'); %>\n"
    "</body></html>\n";

class servers {
public:
    servers() {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/www").c_str(), 0755);
        std::ofstream(dir + "/www/page.asp") << PAGE;
        std::string pin = std::string("taskset -c ") + SERVER_CORE + " ";
        ours_ = std::make_unique<server>(pin + LUM_WEB_DRIVER + " --root " + dir + "/www --port " +
                                         std::to_string(OURS_PORT) + " --page /page.asp");
        if (!answers(OURS_PORT, "/page.asp"))
            return;
        // the same bytes as a static file and from a shell script
        body_ = run("curl -s http://127.0.0.1:" + std::to_string(OURS_PORT) + "/page.asp");
        std::ofstream(dir + "/www/page.html") << body_;
        std::ofstream(dir + "/www/page.sh")
            << "printf 'Content-Type: text/html\\r\\n\\r\\n'\nprintf '%s' '" << body_ << "'\n";
        std::ofstream(dir + "/lighttpd.conf")
            << "server.modules = (\"mod_cgi\")\n"
            << "server.document-root = \"" << dir << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << LIGHTTPD_PORT << "\n"
            << "server.pid-file = \"" << dir << "/lighttpd.pid\"\n"
            << "server.errorlog = \"" << dir << "/lighttpd.err\"\n"
            << "server.max-connections = 1024\n"
            << "cgi.assign = (\".sh\" => \"/bin/sh\")\n";
        lighttpd_ = std::make_unique<server>("unshare --pid --fork --kill-child " + pin +
                                             "/usr/sbin/lighttpd -D -f " + dir + "/lighttpd.conf");
        ready_ = answers(LIGHTTPD_PORT, "/page.sh") &&
                 run("curl -s http://127.0.0.1:" + std::to_string(LIGHTTPD_PORT) + "/page.sh") ==
                     body_;
    }
    bool ready() const { return ready_; }
    std::size_t bytes() const { return body_.size(); }

private:
    std::unique_ptr<server> ours_, lighttpd_;
    std::string body_;
    bool ready_ = false;
};

servers& both() {
    static servers instance;
    return instance;
}

// Rounds of (first, second), alternating which goes first; counters are
// medians of requests per second and of first / second.
void compare(benchmark::State& state, int first_port, std::string const& first,
             int second_port, std::string const& second, int connections) {
    if (!both().ready()) {
        state.SkipWithError("a server did not answer with the page");
        return;
    }
    std::vector<double> ratios, a_rps, b_rps, a_p50, b_p50;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            figures a, b;
            if (r % 2 == 0) {
                a = wrk(first_port, first, true, connections);
                b = wrk(second_port, second, true, connections);
            } else {
                b = wrk(second_port, second, true, connections);
                a = wrk(first_port, first, true, connections);
            }
            ratios.push_back(b.requests_per_s > 0 ? a.requests_per_s / b.requests_per_s : 0);
            a_rps.push_back(a.requests_per_s);
            b_rps.push_back(b.requests_per_s);
            a_p50.push_back(a.p50_us);
            b_p50.push_back(b.p50_us);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["first_req_per_s"] = median(a_rps);
    state.counters["second_req_per_s"] = median(b_rps);
    state.counters["first_p50_us"] = median(a_p50);
    state.counters["second_p50_us"] = median(b_p50);
    state.counters["page_bytes"] = static_cast<double>(both().bytes());
}

// Our ASP page / lighttpd's CGI script, req/s (goal >= 50).
void BM_asp_page_against_cgi_c8(benchmark::State& s) {
    compare(s, OURS_PORT, "page.asp", LIGHTTPD_PORT, "page.sh", 8);
}
void BM_asp_page_against_cgi_c50(benchmark::State& s) {
    compare(s, OURS_PORT, "page.asp", LIGHTTPD_PORT, "page.sh", 50);
}

// Our ASP page / our static file of the same bytes (no goal).
void BM_asp_page_against_static_c50(benchmark::State& s) {
    compare(s, OURS_PORT, "page.asp", OURS_PORT, "page.html", 50);
}

BENCHMARK(BM_asp_page_against_cgi_c8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_asp_page_against_cgi_c50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_asp_page_against_static_c50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
