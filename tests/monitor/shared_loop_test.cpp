// The shared event loop "core" of the arena: made with the arena at the
// serial service's place, usable under its guard before it runs (the DSL
// manager starts its parser from its constructor), started by the
// service's start, and timed by the clock a test gives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "daemon/own_service.h"
#include "lum/async/client.h"
#include "lum/async/core.h"
#include "qv/zel/arena.h"
#include "support/checks.h"

using lum::test::eventually;

namespace {

// A client without a descriptor that counts its time-outs and notes the
// thread they ran on.
class ticker : public lum::async::client {
public:
    bool get_event_set(int&, int&) override { return false; }
    void timeout() override {
        loop_thread = pthread_self();
        ++ticks;
    }
    bool readable() override { return true; }
    bool writable() override { return true; }
    bool errored() override { return true; }

    std::atomic<int> ticks{0};
    std::atomic<pthread_t> loop_thread{};
};

// Moves 20 s at each reading: the loop's every cycle after a wake-up.
class jumping_clock : public lum::async::clock_source {
public:
    std::uint32_t wall_ms() override { return now_ += 20000; }
    unsigned long uptime_s() override { return now_ / 1000; }

private:
    std::atomic<std::uint32_t> now_{0};
};

}  // namespace

TEST(SharedLoop, IsMadeWithTheArenaAndRunsFromTheStart) {
    lum::test::own_service_options options;
    options.before = [] { ::setenv("QV_THREAD_TRACE", "1", 1); };
    lum::test::with_own_service(options, [](qv::zel::service& s) {
        ::unsetenv("QV_THREAD_TRACE");
        std::string const made = lum::test::service_output().text();
        std::size_t const line = made.find("] core:");
        ASSERT_NE(line, std::string::npos) << made;
        std::string const core_line = made.substr(line, made.find('\n', line) - line);
        EXPECT_NE(core_line.find("priority:100"), std::string::npos) << core_line;

        lum::async::core& loop = s.get_arena().shared_loop();
        ticker t;
        {
            // Before the loop runs: the guard is had at once, and so are
            // the client's changes under it.
            lum::async::core::guard g(loop);
            loop.insert_client(t);
            t.set_timeout(1);
        }
        s.read_config();
        s.post();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(t.ticks, 0) << "the loop ran before the service started";

        lum::test::start_service(s);
        ASSERT_TRUE(eventually([&] { return t.ticks > 0; }));
        EXPECT_FALSE(pthread_equal(t.loop_thread.load(), pthread_self()));
        loop.remove_client(t);
    });
}

TEST(SharedLoop, TimesItsClientsWithTheGivenClock) {
    lum::test::own_service_options options;
    options.before = [] {
        static jumping_clock clock;
        qv::zel::arena::set_shared_loop_clock(&clock);
    };
    lum::test::with_own_service(options, [](qv::zel::service& s) {
        lum::async::core& loop = s.get_arena().shared_loop();
        ticker t;
        loop.insert_client(t);
        t.set_timeout(60000);   // a minute, reached in three cycles
        lum::test::start_service(s);
        EXPECT_TRUE(eventually([&] {
            loop.wake();
            return t.ticks > 0;
        }));
        loop.remove_client(t);
        qv::zel::arena::set_shared_loop_clock(nullptr);
    });
}
