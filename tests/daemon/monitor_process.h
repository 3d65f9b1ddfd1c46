// The monitor program as the tests and benchmarks start it: where it was
// built, and what the kernel says of a running one.
#pragma once

#include <unistd.h>

#include <sstream>
#include <string>

#include "support/device.h"

namespace lum::test {

// build/<tests or bench>/<this program> -> build/monitor/monitor
inline std::string monitor_path() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/monitor/monitor";
}

// User and system time of a process, in clock ticks; 0 once it is gone.
inline long cpu_ticks(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t const name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;   // gone
    std::istringstream in(stat.substr(name_end + 1));
    std::string field;
    long total = 0;
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15)
            total += std::stol(field);
    return total;
}

// Resident set of a process in kB; -1 when unknown.
inline long rss_kb(pid_t pid) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace lum::test
