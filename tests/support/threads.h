// Starting a thread that is meant to block, and knowing that it does.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/device.h"

namespace lum::test {

// True once thread tid sleeps, as it does when it blocks in a wait;
// false when it did not within about two seconds.
inline bool wait_until_asleep(pid_t tid) {
    std::string const stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 2000; ++i) {
        std::string text = read_file(stat);
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs f on a thread of its own and returns once that thread sleeps (in
// f's wait), so that what the caller does next lands during the wait.
template <typename F>
auto start_blocked(F f) {
    std::atomic<pid_t> tid{0};
    auto result = std::async(std::launch::async, [f, &tid]() mutable {
        tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        return f();
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    wait_until_asleep(tid.load());
    return result;
}

}  // namespace lum::test
