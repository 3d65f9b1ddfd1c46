// The watchdog's feeds and the thread watches they check: which feed
// finds a watch dead, what a dead watch does (message, non-volatile log,
// restart, feeds stopped when the restart returned), and the take-over of
// the device from a running watchdog daemon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/log_support.h"
#include "daemon/own_service.h"
#include "lum/platform/platform.h"
#include "lum/platform/watchdog_model.h"
#include "qv/zel/log.h"
#include "qv/zel/processes.h"
#include "qv/zel/reboot_handler.h"
#include "qv/zel/watchdog.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

namespace watchdog = qv::zel::watchdog;
namespace model = lum::platform::watchdog_model;

// A thread whose state the test sets.
class fake_thread : public lum::os::thread_os_iface {
public:
    ~fake_thread() override { set_state(lum::os::dormant); }
    void become(lum::os::thread_states s) { set_state(s); }

protected:
    void dispatch() override {}
};

int restarts() {
    int n = 0;
    for (auto const& c : lum::platform::recorded())
        n += c.name == "restart";
    return n;
}

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override {
        model::reset();
        lum::platform::clear_recorded();
        qv::zel::set_reboot_pause(0);
        watchdog::set_reboot_wait(0);
        enable_thread_watching = 1;
        watchdog::initialise();
        watchdog::start_thread_watch();
    }
};

TEST_F(Watchdog, TheFeedThatFindsAWatchDead) {
    constexpr int feeds = 12;
    constexpr int never = 0;
    struct row {
        int line;
        bool enabled;
        std::vector<int> toggles_after;   // feeds after which the thread toggles
        lum::os::thread_states state;
        int fires_at;                     // 1-based feed, or never
    } const rows[] = {
        {__LINE__, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, lum::os::active, never},
        {__LINE__, true, {}, lum::os::active, 4},
        {__LINE__, true, {2}, lum::os::active, 6},
        {__LINE__, true, {1, 2, 3, 4, 5}, lum::os::active, 9},
        {__LINE__, true, {1, 2, 3}, lum::os::detached, 1},
        {__LINE__, true, {1, 2, 3}, lum::os::uhexcept, 1},
        {__LINE__, true, {}, lum::os::ready, 4},
        {__LINE__, false, {}, lum::os::active, never},
        {__LINE__, false, {}, lum::os::detached, never},
        {__LINE__, false, {}, lum::os::uhexcept, never},
    };
    for (auto const& r : rows) {
        SetUp();
        fake_thread thread;
        thread.become(r.state);
        watchdog::thread_watch watch("ROW", thread);
        if (r.enabled)
            watch.enable();
        int fired = never;
        lum::test::captured_output out;
        for (int feed = 1; feed <= feeds && fired == never; ++feed) {
            watchdog::toggle();
            if (restarts() > 0)
                fired = feed;
            for (int t : r.toggles_after)
                if (t == feed)
                    watch.toggle();
        }
        EXPECT_EQ(fired, r.fires_at) << "row at line " << r.line;
        if (fired != never) {
            EXPECT_NE(out.text().find("WATCHDOG: ROW died, rebooting.\n"), std::string::npos)
                << out.text() << "row at line " << r.line;
        }
    }
}

TEST_F(Watchdog, AWatchIsCheckedOnlyOnceWatchingStarted) {
    fake_thread thread;
    thread.become(lum::os::detached);
    watchdog::thread_watch watch("EARLY", thread);
    watch.enable();

    // A switch nothing in the daemon turns off, honoured all the same.
    enable_thread_watching = 0;
    watchdog::toggle();
    enable_thread_watching = 1;
    EXPECT_EQ(restarts(), 0);
    watchdog::toggle();
    EXPECT_EQ(restarts(), 1);
}

TEST_F(Watchdog, ADeadWatchLogsRestartsAndStopsTheFeedsWhenTheRestartReturns) {
    qv::zel::log::set_mask(1u << qv::zel::log::SYS);
    lum::test::datagram_receiver keeper("/tmp/monitor-log");
    ASSERT_TRUE(keeper.bound());

    fake_thread thread;
    thread.become(lum::os::active);
    watchdog::thread_watch first("MON", thread);
    watchdog::thread_watch second("OpenVPN", thread);
    first.enable();
    second.enable();
    second.dead();

    std::size_t const fed = model::feeds();
    lum::test::captured_output out;
    watchdog::toggle();
    EXPECT_EQ(model::feeds(), fed + 1);
    // The first dead watch in the list is the one reported.
    EXPECT_EQ(out.text(), "WATCHDOG: OpenVPN died, rebooting.\n");
    auto lines = keeper.take(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SYS: watchdog: OpenVPN died, rebooting.\n");
    EXPECT_EQ(restarts(), 1);
    std::string commands = lum::test::read_file(lum::test::sim_log_dir() + "/commands.log");
    EXPECT_NE(commands.find("flatfsd -b"), std::string::npos) << commands;

    // The restart returned (a host build records it): the hardware
    // watchdog is no longer fed, and resets the unit.
    EXPECT_TRUE(watchdog::feeds_blocked());
    watchdog::toggle();
    EXPECT_EQ(model::feeds(), fed + 1);
    lum::platform::clear_recorded();
    EXPECT_TRUE(model::fire());
    ASSERT_EQ(lum::platform::recorded().size(), 1u);
    EXPECT_EQ(lum::platform::recorded()[0].detail, "watchdog");
    qv::zel::log::set_mask(0);
}

TEST_F(Watchdog, OpensTheDeviceWithOneFeedOrWorksWithoutIt) {
    EXPECT_EQ(model::opens(), 1u);
    EXPECT_EQ(model::feeds(), 1u) << "initialise writes one zero byte";
    watchdog::toggle();
    EXPECT_EQ(model::feeds(), 2u);

    model::reset();
    model::set_present(false);
    watchdog::initialise();
    watchdog::toggle();
    EXPECT_EQ(model::feeds(), 0u);
    // Without the device the watches still work.
    fake_thread thread;
    thread.become(lum::os::detached);
    watchdog::thread_watch watch("MON", thread);
    watch.enable();
    watchdog::toggle();
    EXPECT_EQ(restarts(), 1);
}

TEST_F(Watchdog, TakesTheDeviceOverFromTheWatchdogDaemon) {
    // A "watchdog" of this device only: its own PID namespace.
    pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl("/bin/sh", "watchdog", "-c", "while :; do sleep 1; done", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(lum::test::eventually([] { return qv::zel::check_process("watchdog") != 0; }));
    qv::zel::set_kill_poll_interval(10000);
    watchdog::initialise();
    int status = 0;
    EXPECT_TRUE(lum::test::eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(model::feeds(), 2u) << "opened and fed after the daemon stopped";
}

// The main thread feeds however its console fares: here there is no
// terminal, and it waits between tries to make a session.
TEST(WatchdogFeeds, TheConsoleLoopFeedsWithoutATerminal) {
    auto options = lum::test::own_service_options{};
    options.timing.feed_interval_us = 50000;
    options.before = [] { model::reset(); };
    lum::test::with_own_service(options, [](qv::zel::service& s) {
        lum::test::start_service(s);
        ASSERT_TRUE(lum::test::eventually([] {
            return lum::test::service_output().text().find("INIT: console: no terminal") !=
                   std::string::npos;
        }));
        std::size_t const fed = model::feeds();
        EXPECT_TRUE(lum::test::eventually([&] { return model::feeds() >= fed + 5; }));
    });
}

}  // namespace
