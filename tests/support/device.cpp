/*
 * Moves a test program into the simulated device and gives tests their hold on files, shell
 * commands and processes there. Entering replaces the process image through execv, so main starts
 * over and the second pass returns at once when the device check holds. The two searches by
 * command line walk /proc and read it through read_file; a process may end between the listing and
 * the read, which then gives an empty string, not an error.
 */
#include "support/device.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "lum/platform/platform.h"

namespace lum::test {

namespace {

std::string link_of(char const* path) {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    if (n < 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

bool inside_device() { return lum::platform::inside_simulated_device(); }

void ensure_inside_device(int argc, char** argv) {
    if (inside_device())
        return;
    std::string self = link_of("/proc/self/exe");
    if (self.empty() || ::access(LUM_SIM_DEVICE, X_OK) != 0) {
        std::cerr << argv[0] << ": refusing to run outside the simulated device, and "
                  << LUM_SIM_DEVICE << " is not there\n";
        std::exit(125);
    }
    std::string dir = self.substr(0, self.rfind('/'));
    std::vector<char*> args;
    // execv takes mutable char pointers, so these words need named strings that live until the
    // call; args holds only pointers into them.
    std::string device = LUM_SIM_DEVICE, keep = "--keep", dashes = "--";
    args.push_back(device.data());
    args.push_back(keep.data());
    args.push_back(dir.data());
    args.push_back(dashes.data());
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::cerr << argv[0] << ": not inside the simulated device, entering it\n";
    ::execv(LUM_SIM_DEVICE, args.data());
    // Reached only when execv failed, as on success it does not return.
    std::perror("execv sim/device");
    std::exit(125);
}

std::string sim_log_dir() {
    char const* dir = std::getenv("LUM_SIM_LOG");
    return dir ? dir : "/var/log/sim";
}

std::string source_dir() { return LUM_SOURCE_DIR; }

std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void stop_child(pid_t child) {
    constexpr auto grace = std::chrono::seconds(10);
    if (child <= 0)
        return;
    ::kill(child, SIGTERM);
    auto const until = std::chrono::steady_clock::now() + grace;
    // Zero means the child still runs; its pid (now reaped) or -1 (nothing to wait for) ends the
    // loop.
    while (::waitpid(child, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool start_on_its_way(std::vector<std::string> const& starting) {
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string const pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string const stat = read_file("/proc/" + pid + "/stat");
        // The name in parentheses may itself hold ")", so the last ") " counts: in "42 (a) b) S 1"
        // the state is the S two characters on.
        std::size_t const state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0)
            continue;   // gone, or a zombie: done
        std::string line = read_file("/proc/" + pid + "/cmdline");
        // An entry that is still there without a command line counts as a start in mid-exec; one
        // that has vanished does not.
        if (line.empty() && std::filesystem::exists(entry.path()))
            return true;
        // Arguments are separated by zero bytes; as spaces, "sh", "-c" reads "sh -c " and compares
        // with plain text.
        std::replace(line.begin(), line.end(), '\0', ' ');
        for (auto const& start : starting)
            if (line.rfind(start, 0) == 0)
                return true;
    }
    return false;
}

bool kill_processes_holding(std::vector<std::string> const& marks) {
    bool found = false;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string const pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(pid.c_str()) == ::getpid())
            continue;
        std::string line = read_file("/proc/" + pid + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        for (auto const& mark : marks)
            if (line.find(mark) != std::string::npos) {
                ::kill(std::atoi(pid.c_str()), SIGKILL);
                found = true;
                break;
            }
    }
    return found;
}

// The exit status is dropped, and a failed popen gives the same empty string as a silent command.
std::string command_output(std::string const& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace lum::test
