// Conditions, signalers, delays and the interrupt lock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lum/os/condition.h"
#include "lum/os/delay.h"
#include "lum/os/interrupts.h"
#include "lum/os/signaler.h"

using namespace std::chrono;
using lum::os::event::condition;
using lum::os::signaler;

namespace {

double seconds_since(steady_clock::time_point start) {
    return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

TEST(Condition, TimedWaitExpiresAfterItsTime) {
    condition c;
    for (unsigned long us : {100000ul, 350000ul}) {
        auto start = steady_clock::now();
        EXPECT_FALSE(c.wait(us));
        double s = seconds_since(start);
        EXPECT_GE(s, us / 1e6) << us;
        EXPECT_LT(s, us / 1e6 + 0.2) << us;
    }
}

TEST(Condition, SignalWakesAWaiterAndIsLostWithoutOne) {
    condition c;
    lum::os::mutex m;
    c.signal();   // nobody waits: forgotten
    auto start = steady_clock::now();
    EXPECT_FALSE(c.wait(50000));
    EXPECT_GE(seconds_since(start), 0.05);

    std::atomic<bool> woken{false};
    bool flag = false;
    std::thread waiter([&] {
        lum::os::mutex_guard g(m);
        while (!flag)
            c.wait(0, &m);
        woken = true;
    });
    std::this_thread::sleep_for(milliseconds(20));
    {
        lum::os::mutex_guard g(m);
        flag = true;
        c.signal();
    }
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(Condition, SecondWaiterQueuesBehindTheFirst) {
    condition c;
    std::atomic<int> order{0};
    int first_done = 0, second_done = 0;
    std::thread a([&] { c.wait(200000); first_done = ++order; });
    std::this_thread::sleep_for(milliseconds(30));
    std::thread b([&] { c.wait(50000); second_done = ++order; });
    a.join();
    b.join();
    // b's own 50 ms would have ended first had it not queued behind a
    EXPECT_EQ(first_done, 1);
    EXPECT_EQ(second_done, 2);
}

TEST(Signaler, LatchingKeepsAValueAndTimesOutWithThree) {
    signaler s(true, false);
    s.send(4);
    EXPECT_EQ(s.try_receive(), 4);
    EXPECT_EQ(s.try_receive(), 4) << "try_receive does not clear";
    EXPECT_EQ(s.receive(0), 4);
    auto start = steady_clock::now();
    EXPECT_EQ(s.receive(100000), signaler::timed_out);
    EXPECT_GE(seconds_since(start), 0.1);
}

TEST(Signaler, FinalValueSticksUntilReset) {
    signaler s(true, false);
    s.send(1);
    EXPECT_EQ(s.receive(0), 1);
    EXPECT_EQ(s.receive(0), 1);
    s.send(5);
    EXPECT_EQ(s.receive(1000), 1) << "sends after the final value are ignored";
    s.reset();
    s.send(5);
    EXPECT_EQ(s.receive(0), 5);
}

TEST(Signaler, NonLatchingForgetsValuesSentBeforeTheWait) {
    signaler s(false, false);
    s.send(4);
    EXPECT_EQ(s.try_receive(), 0);
    EXPECT_EQ(s.receive(100000), signaler::timed_out);

    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(30));
        s.send(7);
    });
    EXPECT_EQ(s.receive(2000000), 7);
    sender.join();
}

TEST(Signaler, TwoReceiversWithoutSerialisationDoNotDeadlock) {
    for (bool latching : {false, true}) {
        signaler s(latching, false);
        std::atomic<int> got{0};
        auto receiver = [&] {
            int v = s.receive(3000000);
            if (v == 6)
                ++got;
        };
        std::thread a(receiver), b(receiver);
        std::this_thread::sleep_for(milliseconds(30));
        // both receivers wait; the sender must get the value mutex
        auto start = steady_clock::now();
        while (got < 2 && seconds_since(start) < 2.5) {
            s.send(6);
            std::this_thread::sleep_for(milliseconds(5));
        }
        a.join();
        b.join();
        EXPECT_EQ(got, 2) << "latching " << latching;
        EXPECT_LT(seconds_since(start), 2.5) << "latching " << latching;
    }
}

namespace {
std::atomic<int> alarms{0};
void on_alarm(int) { ++alarms; }
}  // namespace

TEST(Delay, SleepsTheWholeTimeThroughSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread pest([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    auto start = steady_clock::now();
    lum::os::delay(300000);
    double s = seconds_since(start);
    done = true;
    pest.join();
    EXPECT_GE(s, 0.3);
    EXPECT_LT(s, 0.45);
    EXPECT_GT(alarms, 3);
    signal(SIGUSR1, SIG_DFL);
}

TEST(Clock, ElapsedNeverWraps) {
    unsigned long now = lum::os::uptime();
    EXPECT_GT(now, 0u);
    EXPECT_LE(lum::os::elapsed(now), 1u);
    EXPECT_GE(lum::os::elapsed(now + 100), 99u);
    EXPECT_LE(lum::os::elapsed(now + 100), 100u);
}

TEST(InterruptLock, BlocksAllButSynchronousSignalsAndNests) {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::atomic<bool> entered{false};
    std::thread other;
    {
        lum::os::interrupts_guard outer;
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGUSR1, SIGALRM, SIGHUP})
            EXPECT_TRUE(sigismember(&now, sig)) << sig;
        for (int sig : {SIGTRAP, SIGABRT, SIGCONT, SIGSEGV, SIGBUS, SIGFPE})
            EXPECT_FALSE(sigismember(&now, sig)) << sig;
        {
            lum::os::interrupts_guard inner;
        }
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_TRUE(sigismember(&now, SIGINT)) << "inner level restores the outer mask";

        other = std::thread([&] {
            lum::os::interrupts_guard g;
            entered = true;
        });
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_FALSE(entered) << "another thread entered while this one holds the lock";
    }
    other.join();
    EXPECT_TRUE(entered);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGINT));
}
