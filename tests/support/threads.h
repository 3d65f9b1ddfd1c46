// Starting a thread that is meant to block, and knowing that it does.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "support/checks.h"
#include "support/device.h"

namespace lum::test {

// True while thread tid sleeps, as it does when it blocks in a wait.
inline bool asleep(pid_t tid) {
    std::string const text = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    auto const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The threads of this process now.
inline std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (pid_t const tid = std::atoi(e->d_name); tid > 0)
                ids.insert(tid);
        ::closedir(d);
    }
    return ids;
}

// True once thread tid sleeps; false when it did not within the patience.
inline bool wait_until_asleep(pid_t tid) {
    return eventually([tid] { return asleep(tid); });
}

// Runs f on a thread of its own and returns once that thread sleeps (in
// f's wait), so that what the caller does next lands during the wait; or
// once f has returned, for a call that did not wait after all.
template <typename F>
auto start_blocked(F f) {
    std::atomic<pid_t> tid{0};
    auto result = std::async(std::launch::async, [f, &tid]() mutable {
        tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        return f();
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    eventually([&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               asleep(tid.load());
    });
    return result;
}

}  // namespace lum::test
