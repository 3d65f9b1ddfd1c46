/*
 * Takes lum::os::thread through its life: start, refusal to start, normal end, escaping exception,
 * erase by others or by itself, and restart. A worker object holds the thread together with the
 * flags its bodies set, so a test starts a body with insert, waits until it is running, ends it by
 * a flag or erase, and then checks the state and the thread count. The first tests check the
 * priority and stack size rules, the last ones the handles that watch a thread and the trace
 * switched on by the environment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "lum/os/condition.h"
#include "lum/os/delay.h"
#include "lum/os/thread.h"

using namespace std::chrono;
using lum::os::thread;

namespace {

// Kept outside worker because the test that reads it looks after the worker has been destroyed.
std::atomic<bool> body_unwound{false};

// The thread is the last member and so is destroyed first. When its destructor stops the body, the
// flags and the condition that the body uses still exist. Keep it last.
struct worker {
    std::atomic<int> runs{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> quit{false};
    lum::os::event::condition wake;
    thread<worker> t;

    void once() { ++runs; }
    void throws() { throw std::runtime_error("boom"); }
    void spin() {
        // Clears the flag on the way out of the scope, also when the body is unwound by a
        // cancellation. A plain assignment after the loop would be skipped then.
        struct mark {
            std::atomic<bool>& f;
            ~mark() { f = false; }
        } m{inside};
        inside = true;
        while (!quit && !t.stop_requested())
            std::this_thread::sleep_for(milliseconds(1));
    }
    // Blocks in a cancellable wait, like a loop waiting for work.
    void blocks() {
        struct mark {
            std::atomic<bool>& f;
            ~mark() {
                f = false;
                body_unwound = true;
            }
        } m{inside};
        inside = true;
        // A time of 0 waits without limit, so the body ends by a signal or by being erased. It
        // does not look at quit or stop_requested.
        wake.wait(0);
    }
    void erases_itself() {
        ++runs;
        t.erase();
        runs += 100;   // never reached
    }
};

bool ended(lum::os::thread_os_iface& t) { return lum::os::thread_erased(t, 1000, 5000); }

}  // namespace

TEST(Thread, PriorityScale) {
    // The values follow a division by 7 without remainder: 6 gives 0, 7 gives 1 and 255 gives 36.
    // Input outside 0 to 255 is clamped, so 300 gives 36 as well.
    struct row { int in, posix; } rows[] = {{0, 0}, {6, 0}, {7, 1}, {255, 36}, {300, 36}, {-5, 0}};
    for (auto r : rows)
        EXPECT_EQ(standard_to_posix(r.in), r.posix) << r.in;
    // The way back multiplies by 7, so 10 gives 70, and is held between 1 and 255: 40 would be
    // 280.
    EXPECT_EQ(posix_to_standard(40), 255);
    EXPECT_EQ(posix_to_standard(-1), 1);
    EXPECT_EQ(posix_to_standard(10), 70);
}

TEST(Thread, StackRuleWithTheHostFloor) {
    // A request gets 2048 bytes on top and at least 16384: 100 gives 16384, 20000 gives 22048. The
    // host's floor may raise either, so the expected values pass through it too.
    auto rule = [](unsigned long v) { return std::max(v, lum::os::host_stack_floor); };
    EXPECT_EQ(lum::os::thread_stack_size(100), rule(16384));
    EXPECT_EQ(lum::os::thread_stack_size(20000), rule(22048));
    EXPECT_EQ(lum::os::thread_stack_size(4 << 20), rule((4ul << 20) + 2048));
}

TEST(Thread, RefusesMissingParameters) {
    worker w;
    // Each row lacks one parameter: the name, the priority, the stack. The same worker serves all
    // of them, as a refused insert must leave the thread dormant.
    struct row { char const* name; int priority, stack; } rows[] = {
        {"", 100, 4096}, {"w", 0, 4096}, {"w", 100, 0}};
    for (auto r : rows) {
        try {
            w.t.insert(r.name, w, &worker::once, r.priority, r.stack, 0);
            ADD_FAILURE() << "started " << r.name << "/" << r.priority << "/" << r.stack;
        } catch (lum::os::error const& e) {
            EXPECT_EQ(e.where(), "thread::insert:");
            EXPECT_STREQ(e.what(), "No thread parameters have been specified");
        }
        EXPECT_EQ(w.t.state(), lum::os::dormant);
    }
}

TEST(Thread, RunsEndsAndRestartsWithTheSameParameters) {
    worker w;
    EXPECT_TRUE(lum::os::thread_erased(w.t, 0, 0)) << "a dormant thread counts as ended";
    EXPECT_FALSE(lum::os::thread_started(w.t, 0, 0));
    // Other threads may be counted already, so the test compares with this number and not with
    // zero.
    std::size_t before = lum::os::thread_count();
    w.t.insert("once", w, &worker::once, 100, 4096, 0);
    ASSERT_TRUE(ended(w.t));
    EXPECT_EQ(w.t.state(), lum::os::detached);
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(lum::os::thread_count(), before);
    // Without arguments insert starts the same body again with the parameters of the last start.
    w.t.insert();
    ASSERT_TRUE(ended(w.t));
    EXPECT_EQ(w.runs, 2);
    EXPECT_EQ(w.t.name(), "once");
}

TEST(Thread, SecondStartWhileRunningIsRefused) {
    worker w;
    w.t.insert("spin", w, &worker::spin, 100, 4096, 0);
    // The second insert must meet a running thread; without this wait the refusal could come from
    // another state.
    ASSERT_TRUE(lum::os::thread_started(w.t, 1000, 5000));
    try {
        w.t.insert();
        ADD_FAILURE() << "restarted a running thread";
    } catch (lum::os::error const& e) {
        EXPECT_EQ(e.where(), "thread::insert: restart: spin");
        EXPECT_STREQ(e.what(), "already running");
    }
    // The form that names new parameters but no body is refused in the same way.
    EXPECT_THROW(w.t.insert("spin", 100, 4096, 0), lum::os::error);
    w.quit = true;
    ASSERT_TRUE(ended(w.t));
}

TEST(Thread, EscapingExceptionEndsInUhexcept) {
    worker w;
    // Captures before the start, because the thread may throw and print before insert has
    // returned.
    testing::internal::CaptureStdout();
    w.t.insert("throws", w, &worker::throws, 100, 4096, 0);
    ASSERT_TRUE(ended(w.t));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.t.state(), lum::os::uhexcept);
    EXPECT_EQ(w.t.id(), static_cast<pthread_t>(-1));
    EXPECT_NE(out.find("UHE"), std::string::npos) << out;
}

TEST(Thread, EraseFromAnotherThreadWaitsForTheEnd) {
    // The two bodies end differently: spin polls stop_requested, while blocks sits in a wait that
    // erase has to break.
    for (auto body : {&worker::spin, &worker::blocks}) {
        worker w;
        std::size_t before = lum::os::thread_count();
        w.t.insert("victim", w, body, 100, 4096, 0);
        // Erase must meet a body that has begun, or the check that its scope was unwound would
        // prove nothing.
        while (!w.inside)
            std::this_thread::sleep_for(milliseconds(1));
        EXPECT_EQ(lum::os::thread_count(), before + 1);
        w.t.erase();
        // the body has finished (its scope unwound) before erase returns
        EXPECT_FALSE(w.inside);
        EXPECT_EQ(w.t.state(), lum::os::detached);
        EXPECT_EQ(lum::os::thread_count(), before);
        // and it can be started again, once
        w.t.insert();
        while (!w.inside)
            std::this_thread::sleep_for(milliseconds(1));
        // Gives either body its own reason to end: quit for spin, the signal for blocks. Should
        // the signal come before the wait it is lost, and the erase still ends the thread.
        w.quit = true;
        w.wake.signal();
        w.t.erase();
        EXPECT_FALSE(w.inside);
    }
}

TEST(Thread, DestroyingTheOwnerStopsItsThread) {
    // The erase test above sets this flag too, so it is cleared before the worker starts.
    body_unwound = false;
    {
        auto w = std::make_unique<worker>();
        w->t.insert("owned", *w, &worker::blocks, 100, 4096, 0);
        while (!w->inside)
            std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(body_unwound) << "the owner was freed while its thread still ran";
}

TEST(Thread, EraseItselfEndsAtOnce) {
    // Many rounds: the body may erase itself before its starter has even
    // stored the thread's id.
    for (int round = 0; round < 300; ++round) {
        worker w;
        w.t.insert("self", w, &worker::erases_itself, 100, 4096, 0);
        ASSERT_TRUE(ended(w.t)) << "round " << round;
        // A count of 101 would mean that erase returned to the body that called it.
        EXPECT_EQ(w.runs, 1);
        EXPECT_EQ(w.t.state(), lum::os::detached);
    }
}

TEST(Thread, EraseOfEndedOrWithOtherStatesChangesNothing) {
    worker w;
    // Erasing a thread that was never started does nothing, and its state stays dormant.
    w.t.erase();
    EXPECT_EQ(w.t.state(), lum::os::dormant);
    w.t.insert("spin", w, &worker::spin, 100, 4096, 0);
    ASSERT_TRUE(lum::os::thread_started(w.t, 1000, 5000));
    // Asking for the states ready or active must not stop the thread; it runs on until quit is
    // set.
    w.t.erase(lum::os::ready);
    w.t.erase(lum::os::active);
    EXPECT_EQ(w.t.state(), lum::os::active);
    w.quit = true;
    ASSERT_TRUE(ended(w.t));
}

TEST(Thread, HandlesLearnOfTheErase) {
    struct watcher : lum::os::thread_handle {
        using thread_handle::thread_handle;
        std::atomic<int> erasings{0};
        void erasing() override { ++erasings; }
    };
    worker w;
    w.t.insert("watched", w, &worker::spin, 100, 4096, 0);
    ASSERT_TRUE(lum::os::thread_started(w.t, 1000, 5000));
    watcher h(w.t);
    ASSERT_TRUE(h.is_connected());
    EXPECT_EQ(h->name(), "watched");
    w.t.erase();
    // The handle is told once, then loses its connection, and asking it for the thread throws from
    // there on.
    EXPECT_EQ(h.erasings, 1);
    EXPECT_FALSE(h.is_connected());
    EXPECT_THROW(h.connected(), lum::os::thread_handle_error);
}

TEST(Thread, TraceFollowsTheEnvironment) {
    worker w;
    for (char const* value : {"0", "0x1"}) {
        // Set anew before each start: the second round shows that the switch is read again and not
        // just once per process.
        setenv("QV_THREAD_TRACE", value, 1);
        testing::internal::CaptureStdout();
        w.t.insert("traced", w, &worker::spin, 100, 4096, 0);
        ASSERT_TRUE(lum::os::thread_started(w.t, 1000, 5000));
        // Erase comes before the capture ends, so that the line it prints is in the text.
        w.t.erase();
        std::string out = testing::internal::GetCapturedStdout();
        bool on = std::string(value) != "0";
        EXPECT_EQ(out.find("INSERTING: [") != std::string::npos, on) << out;
        EXPECT_EQ(out.find("ERASING: [") != std::string::npos, on) << out;
        if (on) {
            EXPECT_NE(out.find("traced:"), std::string::npos) << out;
            EXPECT_NE(out.find("priority:100, stack:4096, stack-total:"), std::string::npos) << out;
            EXPECT_NE(out.find(" s:detached[3] (  active[2]) "), std::string::npos) << out;
        }
    }
    // Keeps the trace from running on into later tests.
    unsetenv("QV_THREAD_TRACE");
    EXPECT_STREQ(lum::os::thread_state_name(9), "bad state");
}
