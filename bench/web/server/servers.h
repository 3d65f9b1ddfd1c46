// What the web server's benchmarks share: commands and background
// servers inside the simulated device, wrk runs and their figures, and
// medians over rounds.
//
//   LUM_BENCH_WRK_SECONDS  length of each wrk run (default 8)
//   LUM_BENCH_ROUNDS       rounds per comparison, medians reported (default 5)
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/monitor_process.h"

namespace lum::web::bench {

inline std::string run(std::string const& command) {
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
    // its process group: the command and whatever it started
    pid_t group() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// True once the server answers 200 for the path.
inline bool answers(int port, std::string const& path) {
    for (int i = 0; i < 500; ++i) {
        std::string code = run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                               std::to_string(port) + path);
        if (code == "200")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// User plus system time, in microseconds, of every process in the group.
inline double group_cpu_us(pid_t group) {
    double ticks = 0;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            pid_t const pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid > 0 && getpgid(pid) == group)
                ticks += static_cast<double>(lum::test::cpu_ticks(pid));
        }
        closedir(proc);
    }
    return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct figures {
    double requests_per_s = 0;
    double requests = 0;   // answered over the whole run
    double bytes_per_s = 0;
    double p50_us = 0;
    double p99_us = 0;
};

inline double with_unit(std::string const& text, std::map<std::string, double> const& units) {
    size_t end = 0;
    double value = std::stod(text, &end);
    std::string unit = text.substr(end);
    auto found = units.find(unit);
    return found == units.end() ? value : value * found->second;
}

// wrk on `cores` against the file, with `connections` open at a time.
// scheme "https" for TLS; headers are extra "-H" options.
inline figures wrk(int port, std::string const& file, bool close_each, int connections = 50,
                   char const* cores = "2,3", std::string const& scheme = "http",
                   std::string const& headers = "") {
    const char* seconds = std::getenv("LUM_BENCH_WRK_SECONDS");
    int const threads = connections < 2 ? 1 : 2;
    std::string command = std::string("taskset -c ") + cores + " wrk -t" + std::to_string(threads) +
                          " -c" + std::to_string(connections) + " -d" +
                          (seconds ? seconds : "8") + "s --latency " +
                          (close_each ? "-H 'Connection: close' " : "") + headers + " " + scheme +
                          "://127.0.0.1:" +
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
        else if (second == "requests")
            f.requests = std::stod(first);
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

inline int rounds() {
    const char* text = std::getenv("LUM_BENCH_ROUNDS");
    int n = text ? std::atoi(text) : 5;
    return n > 0 ? n : 1;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace lum::web::bench
