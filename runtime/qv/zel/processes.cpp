/*
 * Finds a process through a pid file or by scanning /proc, and stops it with SIGTERM and, if asked
 * to wait, SIGKILL. Both kill functions first get a pid from their check function and then share
 * stop_pid. A pid of 0 means "none" throughout, and it must not reach kill().
 */
#include "qv/zel/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/error.h"

namespace qv::zel {

namespace {

constexpr int kill_checks = 11;
std::atomic<unsigned long> poll_interval_us{1000000};

// The pid written in the file, or 0.  Only a positive pid: kill() takes
// 0 and negative numbers as process groups or as every process.
int pid_from_file(char const* path) {
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Seven bytes at most go into eight zeroed ones, so the text stays terminated for strtol and
    // its largest value, 9999999, fits an int.
    char text[8] = {};
    ssize_t const n = ::read(fd, text, 7);
    ::close(fd);
    if (n <= 0)
        return 0;
    char const* s = text;
    while (*s == ' ' || *s == '\t')
        ++s;
    // strtol alone would take a sign or skip a newline; here the first character after blanks and
    // tabs must be a digit, so "-5" gives 0.
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return 0;
    long const pid = std::strtol(s, nullptr, 10);
    return pid > 0 ? static_cast<int>(pid) : 0;
}

void stop_pid(int pid, bool wait, char const* who, char const* name, bool verbose) {
    if (pid <= 0)
        return;   // 0 and negative ids name whole process groups
    char const* const caller = who ? who : "Util";
    if (verbose)
        std::cout << caller << ": sending SIGTERM to " << name << std::endl;
    ::kill(pid, SIGTERM);
    if (!wait)
        return;
    for (int i = 0; i < kill_checks; ++i) {
        // Signal 0 delivers nothing and only asks whether the pid can be signalled. Any failure
        // ends the wait, a refused permission as well as a vanished process.
        if (::kill(pid, 0) != 0)
            return;
        lum::os::delay(poll_interval_us);
    }
    if (verbose)
        std::cout << caller << ": sending SIGKILL to " << name << std::endl;
    ::kill(pid, SIGKILL);
}

}  // namespace

void set_kill_poll_interval(unsigned long microseconds) { poll_interval_us = microseconds; }

bool FileExists(char const* path) {
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int check_process_by_pid_file(char const* path) {
    int const pid = pid_from_file(path);
    return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

bool kill_process_by_pid_file(char const* path, bool wait) {
    int const pid = check_process_by_pid_file(path);
    if (pid <= 0)
        return false;
    stop_pid(pid, wait, nullptr, path, false);
    return true;
}

int check_process(char const* name) {
    std::size_t const name_length = name ? std::strlen(name) : 0;
    if (name_length == 0)
        return 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        std::cout << "Util: unable to open the /proc directory, " << lum::os::error_text(errno)
                  << std::endl;
        return 0;
    }
    int found = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        // "/proc/", "/cmdline" and the NUL take 15 characters, so 16 beyond the longest entry name
        // are enough.
        char path[sizeof entry->d_name + 16];
        std::snprintf(path, sizeof path, "/proc/%s/cmdline", entry->d_name);
        int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char line[64];
        ssize_t const n = ::read(fd, line, 63);
        ::close(fd);
        // Kernel threads and zombies have no command line: they are
        // never the program asked for.
        if (n <= 0)
            continue;
        // The kernel separates arguments with NULs. The last byte read is left alone, so "foo",
        // NUL, "-d", NUL becomes "foo -d" with its final NUL.
        for (ssize_t i = 0; i + 1 < n; ++i)
            if (line[i] == '\0')
                line[i] = ' ';
        // Comparing the shorter length keeps memcmp inside both texts. A name longer than the 63
        // bytes read can match on those 63 alone, and a short name is a prefix: "foo" also finds
        // "foobar".
        std::size_t const compared =
            name_length < static_cast<std::size_t>(n) ? name_length : static_cast<std::size_t>(n);
        if (std::memcmp(line, name, compared) == 0) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void kill_process(char const* name, bool wait, char const* who, bool verbose) {
    int const pid = check_process(name);
    if (pid > 0)
        stop_pid(pid, wait, who, name, verbose);
}

}  // namespace qv::zel
