#include <gtest/gtest.h>

#include "lum/platform/platform.h"
#include "support/device.h"

TEST(Platform, HostBuildRecordsInsteadOfActing) {
    lum::platform::clear_recorded();
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    timespec when{before.tv_sec - 86400 * 365, 250000000};
    EXPECT_TRUE(lum::platform::set_time_of_day(when));
    EXPECT_TRUE(lum::platform::set_rtc(when.tv_sec));
    EXPECT_TRUE(lum::platform::load_module("ipsec", "debug=1"));
    lum::platform::restart();   // returns: a test program never exits on it

    timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(after.tv_sec, before.tv_sec) << "the clock was set";

    auto calls = lum::platform::recorded();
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
    EXPECT_EXIT(
        {
            lum::platform::set_restart_exits(true);
            lum::platform::restart();
        },
        testing::ExitedWithCode(lum::platform::restart_status()), "");
}
