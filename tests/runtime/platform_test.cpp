/*
 * Drives the platform layer's clock, module, restart, signal and console calls in a host build and
 * checks that they leave a record. Three of the tests clear the recorded calls, act, and then
 * compare the list in call order. That list is shared by the whole process, so calls left from an
 * earlier test would shift the indexes and counts. The console test also changes environment
 * variables that decide whether the program counts as inside the simulated device, and restores
 * them for whatever runs next.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "lum/platform/platform.h"
#include "support/device.h"

TEST(Platform, HostBuildRecordsInsteadOfActing) {
    lum::platform::clear_recorded();
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    // A year back, so a clock really set would read far below the earlier sample; the 250000000 ns
    // come back as ".250" in the recorded detail.
    timespec when{before.tv_sec - 86400 * 365, 250000000};
    EXPECT_TRUE(lum::platform::set_time_of_day(when));
    EXPECT_TRUE(lum::platform::set_rtc(when.tv_sec));
    EXPECT_TRUE(lum::platform::load_module("ipsec", "debug=1"));
    lum::platform::restart();   // returns: a test program never exits on it

    timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(after.tv_sec, before.tv_sec) << "the clock was set";

    auto calls = lum::platform::recorded();
    // Stops the test here on a wrong count, because the indexing below would run past a shorter
    // list.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "set_time_of_day");
    EXPECT_EQ(calls[0].detail, std::to_string(when.tv_sec) + ".250");
    EXPECT_EQ(calls[1].name, "set_rtc");
    EXPECT_EQ(calls[2].detail, "ipsec debug=1");
    EXPECT_EQ(calls[3].name, "restart");

    std::string log = lum::test::read_file(lum::test::sim_log_dir() + "/platform.log");
    EXPECT_NE(log.find("load_module ipsec debug=1"), std::string::npos) << log;
    EXPECT_NE(log.find("restart "), std::string::npos) << log;
}

TEST(Platform, RestartEndsTheProcessWithTheRestartStatusWhenAsked) {
    // sim/device names the status its boot loop starts the device again on
    ASSERT_GT(lum::platform::restart_status(), 0);
    // The block runs in a child process, so the exit setting does not reach this one, where
    // restart must go on returning.
    EXPECT_EXIT(
        {
            lum::platform::set_restart_exits(true);
            lum::platform::restart();
        },
        testing::ExitedWithCode(lum::platform::restart_status()), "");
}

// Outside a booted device the signals and the sync are only recorded: a
// test program's device is not booted, and kill -1 would reach this very
// program's neighbours.
TEST(Platform, SignalsAndSyncAreRecordedOutsideABootedDevice) {
    // These must be ASSERTs: a failed one leaves the test before a signal call is made.
    ASSERT_TRUE(lum::platform::inside_simulated_device());
    ASSERT_EQ(std::getenv("LUM_SIM_BOOTED"), nullptr);
    lum::platform::clear_recorded();
    EXPECT_TRUE(lum::platform::signal_init(SIGTSTP));
    lum::platform::sync_file_systems();
    EXPECT_TRUE(lum::platform::signal_all(SIGTERM));
    EXPECT_TRUE(lum::platform::signal_all(SIGKILL));
    EXPECT_TRUE(lum::platform::signal_init(SIGCONT));
    auto calls = lum::platform::recorded();
    std::vector<std::string> got;
    for (auto const& c : calls)
        got.push_back(c.name + " " + c.detail);
    // Comparing the whole list catches a missing, extra or reordered call; "sync " ends in a blank
    // because its detail is empty.
    EXPECT_EQ(got, (std::vector<std::string>{"signal_init SIGTSTP", "sync ", "signal_all SIGTERM",
                                             "signal_all SIGKILL", "signal_init SIGCONT"}));
}

TEST(Platform, TheConsoleIsTheDevicesAndRefusedWithoutProof) {
    lum::platform::clear_recorded();
    int fd = lum::platform::open_console();
    ASSERT_GE(fd, 0);
    ::close(fd);

    // Copied into a string, since the pointer from getenv may not outlive the unsetenv.
    std::string const marker = std::getenv("LUM_SIM_DEVICE");
    ::unsetenv("LUM_SIM_DEVICE");
    EXPECT_FALSE(lum::platform::inside_simulated_device());
    errno = 0;
    EXPECT_EQ(lum::platform::open_console(), -1);
    EXPECT_EQ(errno, EPERM);
    ::setenv("LUM_SIM_DEVICE", marker.c_str(), 1);

    std::string const host = std::getenv("LUM_SIM_HOST_PIDNS");
    // Naming this process's own pid namespace as the host's makes the program look as if it ran on
    // the host.
    std::string const own = lum::test::command_output("readlink /proc/self/ns/pid");
    ::setenv("LUM_SIM_HOST_PIDNS", own.substr(0, own.find('\n')).c_str(), 1);
    EXPECT_FALSE(lum::platform::inside_simulated_device()) << "the host's namespace passed";
    ::setenv("LUM_SIM_HOST_PIDNS", host.c_str(), 1);
    EXPECT_TRUE(lum::platform::inside_simulated_device());

    auto calls = lum::platform::recorded();
    // One successful open and one refusal; the inside_simulated_device checks add no records.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "open_console");
    EXPECT_EQ(calls[1].detail, "refused outside the simulated device");
}
