// A root service of its own for each scenario of a test: users, the
// shell's lists, the store, the board and the platform's models are
// process-wide and a started service never ends, so each scenario runs in
// a child process over a fresh flash, and passes alone and in any order.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "lum/acl/users.h"
#include "lum/command/shell.h"
#include "lum/platform/platform.h"
#include "qv/zel/service.h"
#include "shell/capture.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::test {

// Pauses short enough for tests; the watchdog's feeds far enough apart
// that a busy machine never starves the monitor of four of them.
inline qv::zel::service::timing quick_timing() {
    qv::zel::service::timing t;
    t.second_us = 20000;
    t.cycle_wait_us = 20000;
    t.reboot_pause_us = 1000;
    t.watchdog_reboot_wait_us = 1000;
    t.feed_interval_us = 1000000;
    t.console_wait_us = 1000000;
    t.answer_wait_us = 300000;
    return t;
}

struct own_service_options {
    // The unit's factory data (LUM_FACTORY_DATA); empty: the device's own.
    std::string factory_data;
    qv::zel::service::timing timing = quick_timing();
    // Runs in the child before the service is made: the flash, models.
    std::function<void()> before;
    // The flash as the scenario before left it (a restart), not a fresh one.
    bool keep_flash = false;
    // A bound only: a scenario's own waits, on a loaded machine, may add up
    // to minutes (within the test program's time-out).
    int child_bound_ms = 240000;
};

// What the child's service printed on standard output, and on the
// console stream that start_service gives it.
inline capture_buf& service_output() {
    static capture_buf* b = new capture_buf(true);
    return *b;
}
inline capture_buf& console_output() {
    static capture_buf* b = new capture_buf;
    return *b;
}

// Read, self test and start as main does; the console loop runs on a
// thread of its own with no terminal (it waits and feeds, never spins).
inline void start_service(qv::zel::service& s) {
    s.read_config();
    s.post();
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
    std::thread([&s] {
        std::ostream console(&console_output());
        s.start(console);
    }).detach();
    // A bound only: on a loaded or emulated machine the start's commands
    // (firewall, interfaces, agents) take many seconds.
    constexpr int start_bound_ms = 120000;
    ASSERT_TRUE(eventually([&s] { return s.monitor_state() == qv::zel::service::monitor_states::running; },
                           start_bound_ms));
}

// Failed assertions of the running test so far.
inline int failures_so_far() {
    auto const* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        n += result->GetTestPartResult(i).failed();
    return n;
}

// Runs scenario(service) in a child process over a fresh flash.  The
// child's failures are printed as they happen and fail the test.
template <typename Scenario>
void with_own_service(own_service_options const& options, Scenario scenario) {
    std::fflush(nullptr);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int const inherited = failures_so_far();   // the parent's, before the fork
        if (!options.keep_flash)
            for (auto const& entry : std::filesystem::directory_iterator("/etc/config"))
                std::filesystem::remove_all(entry.path());
        if (!options.factory_data.empty())
            ::setenv("LUM_FACTORY_DATA", options.factory_data.c_str(), 1);
        qv::zel::service::set_timing(options.timing);
        if (options.before)
            options.before();
        std::cout.rdbuf(&service_output());
        if (failures_so_far() == inherited) {
            auto* s = new qv::zel::service("/web");   // lives until the child ends
            scenario(*s);
        }
        std::fflush(nullptr);
        std::_Exit(failures_so_far() == inherited ? 0 : 1);
    }
    int status = 0;
    bool const ended =
        eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, options.child_bound_ms);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the service's child did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's failures are printed above (status " << status << ")";
}

template <typename Scenario>
void with_own_service(Scenario scenario) {
    with_own_service(own_service_options{}, scenario);
}

// A shell session of the service's prototype logged in as uid, with its
// own output; for commands that ask nothing.  What the line printed,
// without the prompt after it.
inline std::string run_as(qv::zel::service& s, unsigned uid, char const* line) {
    capture_buf buf;
    std::ostream out(&buf);
    lum::command::shell session(s.get_arena().shell);
    lum::acl::context ctx;
    lum::acl::initialise_context(uid, ctx);
    session.set_auth_context(ctx);
    session.redirect(out);
    session.execute(line, false);
    std::string text = buf.text();
    std::size_t const prompt = text.rfind('[');
    if (prompt != std::string::npos && text.size() >= 4 && text.compare(text.size() - 4, 4, "] $ ") == 0)
        text.erase(prompt);
    return text;
}

// The platform calls of one name recorded so far.
inline int recorded_calls(char const* name) {
    int n = 0;
    for (auto const& c : lum::platform::recorded())
        n += c.name == name;
    return n;
}

}  // namespace lum::test
