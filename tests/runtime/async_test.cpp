// The select loop: time-outs against jumping clocks, the order of client
// calls, select faults, and guards from other threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lum/async/core.h"
#include "support/checks.h"
#include "support/threads.h"

namespace {

using lum::async::client;
using lum::async::clock_source;
using lum::async::core;
using clock_ms = std::chrono::steady_clock;
using lum::test::eventually;

// The loop's longest wait without clients that want one sooner: a wake
// that did not come shows as a wait this long.
constexpr auto longest_wait = std::chrono::seconds(30);

// One (wall ms, uptime s) reading per stamp: the first when the loop
// starts, then one per cycle.  Past the last reading it stops the loop.
class scripted_clock : public clock_source {
public:
    explicit scripted_clock(std::vector<std::pair<std::uint32_t, unsigned long>> readings)
        : readings_(std::move(readings)) {}
    // The core needs the clock in its constructor, so the clock learns of the core afterwards.
    // This must happen before the loop starts, because the last reading calls stop() through the
    // pointer.
    void attach(core& c) { core_ = &c; }
    // Does not move on to the next reading; uptime_s() does. The loop must therefore ask for the
    // wall time first and the uptime second, or the two would come from different pairs.
    std::uint32_t wall_ms() override {
        if (next_ >= readings_.size()) {
            // The cycle in progress still runs to its end, with the last reading repeated, so no
            // further time passes in it.
            core_->stop();
            return readings_.back().first;
        }
        return readings_[next_].first;
    }
    unsigned long uptime_s() override {
        unsigned long const up = readings_[std::min(next_, readings_.size() - 1)].second;
        // The reading at the start leaves 1 here, which makes cycle() 0; the first cycle of the
        // loop is then number 1.
        ++next_;
        return up;
    }
    // The reading of the cycle now served.
    int cycle() const { return static_cast<int>(next_) - 1; }

private:
    std::vector<std::pair<std::uint32_t, unsigned long>> readings_;
    std::size_t next_ = 0;
    core* core_ = nullptr;
};

// A client whose callbacks are plain functions; it counts them.
class probe : public client {
public:
    int fd = -1;
    int events = 0;
    std::function<bool()> on_read = [] { return true; };
    std::function<void()> on_timeout = [] {};
    std::function<bool()> on_error = [] { return true; };
    std::function<void()> on_event_set = [] {};
    // Atomic because the loop may run in a thread of its own while the test reads the counts.
    std::atomic<int> reads{0}, timeouts{0}, errors{0};

    // The hook runs before fd is looked at, so a test can change the descriptor for the very cycle
    // being prepared. A negative fd means that the client waits for no events and only for its
    // time-out.
    bool get_event_set(int& f, int& e) override {
        on_event_set();
        if (fd < 0)
            return false;
        f = fd;
        e = events;
        return true;
    }
    void timeout() override {
        ++timeouts;
        on_timeout();
    }
    bool readable() override {
        ++reads;
        return on_read();
    }
    bool writable() override { return true; }
    bool errored() override {
        ++errors;
        return on_error();
    }
};

// A pipe that stays readable.
struct ready_pipe {
    int fds[2];
    ready_pipe() {
        EXPECT_EQ(::pipe(fds), 0);
        // Nobody reads this byte, so each select finds the descriptor ready at once.
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    }
    ~ready_pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fd() const { return fds[0]; }
};


TEST(AsyncCore, TimeoutsFollowTheUptimeWhenTheWallClockJumps) {
    // In the steady row 1200 ms have passed by cycle 3, and the 800 ms after that are too few for
    // a second time-out. Where the wall clock is set back, the jump counts as 0 s by the uptime;
    // then 400 + 600 ms reach the period in cycle 3. Set forward by a day, it counts as the 1 s of
    // uptime.
    struct row {
        char const* name;
        // The wall time is a 32-bit count, and a wrap is no jump: from 4294966800 to 200 is 696
        // ms. With the 800 ms before it that makes 1496, so the time-out comes in cycle 2.
        std::vector<std::pair<std::uint32_t, unsigned long>> readings;
        int period;
        std::vector<int> timeouts;   // cycles in which timeout() came
        // Expected only when the uptime gives no plausible step either: 200 s at once, or 50 s
        // backwards. The time-out still comes in that cycle.
        bool message;
    } const rows[] = {
        {"steady", {{0, 100}, {400, 100}, {800, 100}, {1200, 101}, {1600, 101}, {2000, 102}}, 1000,
         {3}, false},
        {"clock set back an hour",
         {{7200000, 100}, {3600000, 100}, {3600400, 100}, {3601000, 101}}, 1000, {3}, false},
        {"clock set forward a day", {{0, 100}, {86400000, 101}, {86400400, 101}}, 1000, {1}, false},
        {"wall clock wraps", {{4294966000u, 100}, {4294966800u, 100}, {200, 100}, {700, 100}}, 1000,
         {2}, false},
        {"both clocks jump", {{0, 100}, {86400000, 300}, {86400100, 300}}, 30000, {1}, true},
        {"uptime goes back too", {{5000, 100}, {1000, 50}}, 30000, {1}, true},
    };
    for (row const& r : rows) {
        scripted_clock clock(r.readings);
        // With -1 the core has no thread of its own, so start() runs the loop here and returns
        // when the clock stops it.
        core c(-1, clock);
        clock.attach(c);
        // Bounds the real wait in select to 1 ms. The time-outs are worked out from the scripted
        // readings, so the test needs no real seconds.
        c.set_max_timeout_ms(1);
        probe ticker;
        std::vector<int> seen;
        ticker.on_timeout = [&] { seen.push_back(clock.cycle()); };
        c.insert_client(ticker);
        ticker.set_timeout(r.period);
        testing::internal::CaptureStdout();
        c.start();
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(seen, r.timeouts) << r.name;
        EXPECT_EQ(out.find("lum::async::core: unexpected time jump") != std::string::npos, r.message)
            << r.name << ": " << out;
    }
}

TEST(AsyncCore, ReadsRestartThePeriod) {
    for (bool restart : {true, false}) {
        std::vector<std::pair<std::uint32_t, unsigned long>> readings;
        // Eleven readings, 300 ms apart. The uptime stands still, which is within its resolution
        // for such short steps.
        for (std::uint32_t t = 0; t <= 3000; t += 300)
            readings.push_back({t, 100});
        scripted_clock clock(readings);
        core c(-1, clock);
        clock.attach(c);
        ready_pipe pipe;
        probe p;
        p.fd = pipe.fd();
        p.events = client::read_event;
        std::vector<int> seen;
        p.on_timeout = [&] { seen.push_back(clock.cycle()); };
        p.reset_timeout_on_read(restart);
        c.insert_client(p);
        p.set_timeout(1000);
        c.start();
        // Without the restart the period of 1000 ms is over at 1200, cycle 4, and counted from
        // there again at 2400, cycle 8. With it, a read in every cycle keeps the elapsed time at
        // 300 ms or less.
        EXPECT_EQ(seen, restart ? std::vector<int>{} : std::vector<int>({4, 8})) << restart;
        EXPECT_GE(p.reads, 10);
    }
}

TEST(AsyncCore, AFalseAnswerEndsTheCycle) {
    scripted_clock clock({{0, 1}, {10, 1}, {20, 1}, {30, 1}});
    core c(-1, clock);
    clock.attach(c);
    ready_pipe pipe;
    probe first, second;
    for (probe* p : {&first, &second}) {
        p->fd = pipe.fd();
        p->events = client::read_event;
    }
    // Both probes are ready in every cycle; a false answer in cycle 1 must keep the second one
    // from being served in that cycle.
    first.on_read = [&] { return clock.cycle() != 1; };
    std::vector<int> served;
    second.on_read = [&] {
        served.push_back(clock.cycle());
        return true;
    };
    // The order of insertion is the order of service, so first has to go in before second.
    c.insert_client(first);
    c.insert_client(second);
    c.start();
    // Cycle 1 is missing because of the false answer. Cycle 4 is the one in which the clock stops
    // the loop, and it is still served to the end.
    EXPECT_EQ(served, std::vector<int>({2, 3, 4}));
}

TEST(AsyncCore, FourSelectErrorsInARowReachEveryClient) {
    // Three bad cycles stay below the limit and four reach it, which tests both sides of it.
    for (int bad_cycles : {3, 4}) {
        core c(-1);
        c.set_max_timeout_ms(1);
        probe bad, good, stopper;
        int cycles = 0;
        // Within the descriptor table (select ignores numbers beyond it),
        // and too high to be handed out again meanwhile.
        int const closed = ::dup2(0, 300);
        ::close(closed);
        bad.events = client::read_event;
        // Offers the closed descriptor in cycles 1 to bad_cycles and none afterwards, so the
        // errors come in a row and then end.
        bad.on_event_set = [&] { bad.fd = cycles <= bad_cycles ? closed : -1; };
        stopper.on_event_set = [&] {
            // Ten cycles leave room after the bad ones to show that the errors are reported once
            // only.
            if (++cycles == 10)
                c.stop();
        };
        // Goes in first, because its hook counts the cycle before bad compares the count.
        c.insert_client(stopper);
        c.insert_client(bad);
        c.insert_client(good);
        testing::internal::CaptureStdout();
        c.start();
        std::string const out = testing::internal::GetCapturedStdout();
        int const expected = bad_cycles >= 4 ? 1 : 0;
        EXPECT_EQ(bad.errors, expected) << bad_cycles << " errors";
        // This client has no descriptor at all and is told all the same: select does not say which
        // descriptor was at fault.
        EXPECT_EQ(good.errors, expected) << bad_cycles << " errors";
        // The error is printed in both rows, also when the limit is not reached.
        EXPECT_NE(out.find("lum::async::core: select error: Bad file descriptor"), std::string::npos) << out;
    }
}

TEST(AsyncCore, TimeDuringSelectErrorsCountsInTheNextCycle) {
    // The clocks are read at the start and after each good select only.
    scripted_clock clock({{0, 100}, {1200, 101}, {1300, 101}});
    core c(-1, clock);
    clock.attach(c);
    c.set_max_timeout_ms(1);
    int const closed = ::dup2(0, 300);
    ::close(closed);
    constexpr int failing_cycles = 3;   // one short of the repair
    int cycles = 0;
    probe bad, ticker;
    bad.events = client::read_event;
    // Here bad counts the cycles itself. The count goes up before the comparison, so exactly three
    // cycles fail.
    bad.on_event_set = [&] { bad.fd = ++cycles <= failing_cycles ? closed : -1; };
    std::vector<int> seen;
    ticker.on_timeout = [&] { seen.push_back(clock.cycle()); };
    c.insert_client(bad);
    c.insert_client(ticker);
    ticker.set_timeout(1000);
    testing::internal::CaptureStdout();
    c.start();
    std::string const out = testing::internal::GetCapturedStdout();
    // The three failed cycles take no reading. The first good one sees 1200 ms since the start,
    // which is over the period of 1000, so the time-out comes in cycle 1 and not later.
    EXPECT_EQ(seen, std::vector<int>{1}) << out;
    EXPECT_EQ(bad.errors, 0);
}

TEST(AsyncCore, DescriptorBeyondTheSelectSetIsRefused) {
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit raised = old;
    // The descriptor used below lies above a common limit of 1024. Raising the hard limit needs
    // privileges, but it is raised only where it is under 4096.
    raised.rlim_cur = std::max<rlim_t>(old.rlim_cur, 4096);
    raised.rlim_max = std::max<rlim_t>(old.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ready_pipe pipe;
    // An fd_set has room for descriptors below FD_SETSIZE only; setting a higher one would write
    // outside it.
    int const high = FD_SETSIZE + 500;
    ASSERT_EQ(::dup2(pipe.fd(), high), high);

    core c(-1);
    c.set_max_timeout_ms(1);
    probe far, near;
    far.fd = high;
    far.events = client::read_event | client::write_event;
    // The same pipe under a low number shows that the loop goes on serving others beside the
    // refused client.
    near.fd = pipe.fd();
    near.events = client::read_event;
    int cycles = 0;
    near.on_read = [&] {
        if (++cycles == 3)
            c.stop();
        return true;
    };
    c.insert_client(far);
    c.insert_client(near);
    c.start();
    ::close(high);
    // The limit holds for the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(far.reads, 0);
    // The client hears of the refusal through errored(), as it will never get an event.
    EXPECT_GE(far.errors, 1) << "the client was not told";
    EXPECT_EQ(cycles, 3);
}

TEST(AsyncCore, InsertFromAnotherThreadWakesTheLoop) {
    core c(100);
    probe first;
    std::atomic<pid_t> loop_thread{0};
    // The hook runs in the loop's thread, so this is where the id of that thread can be taken.
    first.on_event_set = [&] { loop_thread = static_cast<pid_t>(syscall(SYS_gettid)); };
    c.insert_client(first);
    c.start();
    // in its longest wait: it has asked its one client and sleeps
    ASSERT_TRUE(eventually([&] { return loop_thread.load() != 0; }));
    ASSERT_TRUE(lum::test::wait_until_asleep(loop_thread.load()));
    probe p;
    std::atomic<bool> asked{false};
    p.on_event_set = [&] { asked = true; };
    // Taken once the loop sleeps, so that the measured time is the wake-up and not the start of
    // the thread.
    auto const begin = clock_ms::now();
    c.insert_client(p);
    EXPECT_TRUE(eventually([&] { return asked.load(); }));
    EXPECT_LT(clock_ms::now() - begin, longest_wait) << "the insert did not wake the loop";
    // The core is declared first and destroyed last, so its loop is still running when the probes
    // go. They have to be removed before that.
    c.remove_client(p);
    c.remove_client(first);
}

// Pauses give up after 50 short waits here instead of 5 s.
class quick_pauses : public clock_source {
public:
    // 50 waits of 1000 us make 50 ms, so the callback of 300 ms in the next test outlasts the
    // limit six times.
    unsigned long pause_step_us() override { return 1000; }
};

TEST(AsyncCore, GuardWaitsForALongCallback) {
    quick_pauses clocks;
    core c(100, clocks);
    ready_pipe pipe;
    probe slow;
    slow.fd = pipe.fd();
    slow.events = client::read_event;
    std::atomic<bool> in_callback{false}, entered{false};
    slow.on_read = [&] {
        // Only the first read sleeps. The pipe stays readable, so later reads have to return at
        // once or the loop would be blocked over and over.
        if (!entered.exchange(true)) {
            in_callback = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));   // 6 pause budgets
            in_callback = false;
        }
        return true;
    };
    c.insert_client(slow);
    c.start();
    ASSERT_TRUE(eventually([&] { return in_callback.load(); }));
    probe late;
    testing::internal::CaptureStdout();
    // Called from this thread while the loop is inside the callback; it may return only after the
    // callback is over, even though the limit for pauses has long passed.
    c.insert_client(late);
    // Read straight after the insert: if it is still true, the insert did not wait.
    bool const raced = in_callback;
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(raced) << "the client list changed while the loop served its clients";
    c.remove_client(late);
    c.remove_client(slow);
}

TEST(AsyncCore, ClientsComeAndGoWhileTheLoopRuns) {
    core c(100);
    c.start();
    struct tracked : probe {
        // True from before the insert until after the removal has returned. A callback that finds
        // it false came outside the membership.
        std::atomic<bool> member{false};
        std::atomic<int> strays{0};
    };
    ready_pipe pipe;
    std::vector<std::unique_ptr<tracked>> pool;
    auto make = [&] {
        auto t = std::make_unique<tracked>();
        t->fd = pipe.fd();
        t->events = client::read_event;
        // The callback holds the plain pointer, which stays valid when the unique_ptr is moved
        // into the vector.
        tracked* raw = t.get();
        t->on_read = [raw] {
            if (!raw->member)
                ++raw->strays;
            return true;
        };
        // Time-outs are checked the same way as reads.
        t->on_timeout = t->on_read;
        return t;
    };
    std::atomic<int> strays{0};
    auto const end = clock_ms::now() + std::chrono::milliseconds(400);
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            while (clock_ms::now() < end) {
                std::vector<std::unique_ptr<tracked>> mine;
                for (int i = 0; i < 4; ++i) {
                    mine.push_back(make());
                    // Set before the insert, because the loop may call the client before
                    // insert_client() returns.
                    mine.back()->member = true;
                    c.insert_client(*mine.back());
                    // A period of 1 ms makes time-outs likely in the short life of the client, so
                    // that both kinds of callback meet the removal.
                    mine.back()->set_timeout(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (auto& t : mine) {
                    // When this returns, no callback of the client may be running or still to
                    // come; the next line and the destruction below rely on it.
                    c.remove_client(*t);
                    t->member = false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (auto& t : mine)
                    strays += t->strays;
                // Destroyed right away: a call after removal would crash.
            }
        });
    // The threads use the core and add to strays, so they are joined before the sum is checked.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(strays, 0);
    c.stop();
}

TEST(AsyncCore, CoreDestroyedWhileParkedEndsPromptly) {
    auto const begin = clock_ms::now();
    testing::internal::CaptureStdout();
    { core c(100); }
    // The destructor has run by now, and its output is in the captured text. The core was never
    // started, so the thread had to be woken from its parking to end.
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_LT(clock_ms::now() - begin, longest_wait);
    EXPECT_NE(out.find("lum::async::core: thread finished"), std::string::npos);
}

TEST(AsyncCore, UnthreadedLoopRunsInStartUntilStopped) {
    core c(-1);
    std::atomic<bool> returned{false};
    // start() does not return while the loop runs, so it gets a thread of its own here.
    std::thread runner([&] {
        c.start();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    c.stop();   // from another thread: the self-pipe ends the wait
    // Waiting for the flag first makes a loop that ignores stop() show as a failed check before
    // the join.
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    runner.join();
}

}  // namespace
