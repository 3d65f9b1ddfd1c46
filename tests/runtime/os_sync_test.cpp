// Conditions, signalers, delays and the interrupt lock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lum/os/condition.h"
#include "lum/os/delay.h"
#include "lum/os/interrupts.h"
#include "lum/os/signaler.h"
#include "support/checks.h"
#include "support/threads.h"

using namespace std::chrono;
using lum::os::event::condition;
using lum::os::signaler;
using lum::test::start_blocked;

namespace {

double seconds_since(steady_clock::time_point start) {
    return duration<double>(steady_clock::now() - start).count();
}

// One limit in three units: seconds for measured times, microseconds for receive, a chrono
// duration for futures. It only bounds how long a broken test may hang, so it can be generous
// without slowing a good run.
constexpr double patience_s = lum::test::patience_ms / 1000.0;
constexpr unsigned long patience_us = lum::test::patience_ms * 1000ul;
constexpr auto patience = milliseconds(lum::test::patience_ms);

// The kernel's thread id, which wait_until_asleep takes; pthread_self gives a different kind of
// handle.
pid_t this_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

TEST(Condition, TimedWaitExpiresAfterItsTime) {
    condition c;
    for (unsigned long us : {100000ul, 350000ul}) {
        auto start = steady_clock::now();
        EXPECT_FALSE(c.wait(us));
        double s = seconds_since(start);
        // The lower bound is strict, as a wait must not end early. The upper one is loose, because
        // a loaded machine may wake the thread late.
        EXPECT_GE(s, us / 1e6) << us;
        EXPECT_LT(s, patience_s) << us;
    }
}

TEST(Condition, SignalWakesAWaiterAndIsLostWithoutOne) {
    condition c;
    lum::os::mutex m;
    c.signal();   // nobody waits: forgotten
    auto start = steady_clock::now();
    // Had the earlier signal been kept, this wait would return true at once. It runs its full 50
    // ms instead.
    EXPECT_FALSE(c.wait(50000));
    EXPECT_GE(seconds_since(start), 0.05);

    bool flag = false;
    auto waiter = start_blocked([&] {
        lum::os::mutex_guard g(m);
        // The flag carries the news and the signal only wakes. If the flag is set before this
        // thread waits, the loop sees it and does not wait for a signal already gone. A time of 0
        // sets no limit, and the wait has to let go of m, or the other side could never set the
        // flag.
        while (!flag)
            c.wait(0, &m);
        return true;
    });
    {
        lum::os::mutex_guard g(m);
        flag = true;
        c.signal();
    }
    // get() alone would block for good if the wakeup were lost; the bounded wait turns that into a
    // failure.
    ASSERT_EQ(waiter.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(Condition, SecondWaiterQueuesBehindTheFirst) {
    condition c;
    // The order of these two starts matters: the first must be waiting on the condition before the
    // second comes, or their roles would swap.
    auto first = start_blocked([&] { return c.wait(0); });
    auto second = start_blocked([&] { return c.wait(50000); });
    // the second's own 50 ms end while it queues: it answers only once the
    // first has gone (a window that a slow machine only makes longer)
    EXPECT_EQ(second.wait_for(milliseconds(200)), std::future_status::timeout)
        << "the second waiter did not queue behind the first";
    c.signal();   // the first waiter alone waits on the condition
    ASSERT_EQ(first.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(first.get()) << "the first waiter was not the one woken";
    ASSERT_EQ(second.wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(second.get()) << "the second waiter took the signal";
}

TEST(Signaler, LatchingKeepsAValueAndTimesOutWithThree) {
    signaler s(true, false);
    s.send(4);
    EXPECT_EQ(s.try_receive(), 4);
    EXPECT_EQ(s.try_receive(), 4) << "try_receive does not clear";
    // receive hands out the latched 4 and clears it, which try_receive did not. The next receive
    // therefore finds nothing and times out.
    EXPECT_EQ(s.receive(0), 4);
    auto start = steady_clock::now();
    EXPECT_EQ(s.receive(100000), signaler::timed_out);
    EXPECT_GE(seconds_since(start), 0.1);
}

TEST(Signaler, FinalValueSticksUntilReset) {
    signaler s(true, false);
    s.send(1);
    // The value 1 is final: unlike the 4 in the test above, receiving it does not clear it, and
    // the 5 sent later is ignored until reset.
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
    // 0 means that no value is there.
    EXPECT_EQ(s.try_receive(), 0);
    EXPECT_EQ(s.receive(100000), signaler::timed_out);

    // sent once the receiver waits
    pid_t const receiver = this_thread_id();
    std::thread sender([&] {
        // A value sent before the receiver waits would be forgotten, so the sender holds back
        // until that thread sleeps. The id was taken outside this lambda, as here it would be the
        // sender's own.
        lum::test::wait_until_asleep(receiver);
        s.send(7);
    });
    EXPECT_EQ(s.receive(patience_us), 7);
    sender.join();
}

TEST(Signaler, TwoReceiversWithoutSerialisationDoNotDeadlock) {
    for (bool latching : {false, true}) {
        signaler s(latching, false);
        std::atomic<int> got{0};
        auto receiver = [&] {
            int v = s.receive(patience_us);
            if (v == 6)
                ++got;
            return v;
        };
        auto a = start_blocked(receiver);
        auto b = start_blocked(receiver);
        // both receivers wait; the sender must get the value mutex
        auto sender = std::async(std::launch::async, [&] {
            // One send may reach a single receiver, since a latched value is cleared by the one
            // that takes it. Sending goes on until both have counted a 6.
            while (got < 2) {
                s.send(6);
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        ASSERT_EQ(sender.wait_for(patience), std::future_status::ready)
            << "latching " << latching << ": the sender or a receiver is stuck";
        EXPECT_EQ(a.get(), 6) << "latching " << latching;
        EXPECT_EQ(b.get(), 6) << "latching " << latching;
    }
}

namespace {
std::atomic<int> alarms{0};
void on_alarm(int) { ++alarms; }
}  // namespace

TEST(Delay, SleepsTheWholeTimeThroughSignals) {
    struct sigaction sa {};
    // Without a handler SIGUSR1 would end the process. With one it merely interrupts the sleep,
    // which is the case under test.
    sa.sa_handler = on_alarm;
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_t self = pthread_self();
    pid_t const sleeper = this_thread_id();
    std::atomic<bool> done{false};
    // signals only while the delay sleeps
    std::thread pest([&] {
        lum::test::wait_until_asleep(sleeper);
        while (!done) {
            // Aimed at the sleeping thread; a signal to the whole process could be taken by
            // another thread and leave the delay undisturbed.
            pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    constexpr unsigned long whole_us = 1000000;
    auto start = steady_clock::now();
    lum::os::delay(whole_us);
    double s = seconds_since(start);
    // The signalling thread must be gone before SIG_DFL is put back below, as a late SIGUSR1 would
    // then kill the process.
    done = true;
    pest.join();
    EXPECT_GE(s, whole_us / 1e6);
    EXPECT_LT(s, patience_s);
    EXPECT_GT(alarms, 0) << "no signal fell in the delay";
    signal(SIGUSR1, SIG_DFL);
}

TEST(Clock, ElapsedNeverWraps) {
    unsigned long const before = lum::os::uptime();
    EXPECT_GT(before, 0u);
    unsigned long const since = lum::os::elapsed(before);
    // For a time still to come, elapsed gives the distance to it, not a huge wrapped number. With
    // before at 1000 and the uptime at 1002, elapsed(1100) is 98.
    unsigned long const until = lum::os::elapsed(before + 100);   // a time to come
    unsigned long const passed = lum::os::uptime() - before;
    EXPECT_LE(since, passed);
    EXPECT_GE(until, 100 - passed);
    EXPECT_LE(until, 100u);
}

// The uptime is the one sysinfo reports, read between two of its readings.
TEST(Clock, UptimeIsTheSystemsOwn) {
    // Uptime counts whole seconds and may tick between the calls, so the value is held between two
    // readings instead of compared with one.
    struct sysinfo before {}, after {};
    ASSERT_EQ(sysinfo(&before), 0);
    unsigned long const now = lum::os::uptime();
    ASSERT_EQ(sysinfo(&after), 0);
    EXPECT_GE(now, static_cast<unsigned long>(before.uptime));
    EXPECT_LE(now, static_cast<unsigned long>(after.uptime));
}

TEST(InterruptLock, BlocksAllButSynchronousSignalsAndNests) {
    sigset_t none;
    sigemptyset(&none);
    // Starts from an empty mask, so that SIGINT found unblocked at the end proves that the guard
    // restored it.
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::atomic<bool> entered{false};
    // Declared outside the block because its thread can finish only after the outer guard is gone.
    std::future<void> other;
    {
        lum::os::interrupts_guard outer;
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGUSR1, SIGALRM, SIGHUP})
            EXPECT_TRUE(sigismember(&now, sig)) << sig;
        // Faults such as SIGSEGV must stay deliverable: one raised while blocked kills the process
        // without its handler being run.
        for (int sig : {SIGTRAP, SIGABRT, SIGCONT, SIGSEGV, SIGBUS, SIGFPE})
            EXPECT_FALSE(sigismember(&now, sig)) << sig;
        {
            // The same thread takes the lock again, which must neither deadlock nor, at the end of
            // this scope, unblock the signals early.
            lum::os::interrupts_guard inner;
        }
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_TRUE(sigismember(&now, SIGINT)) << "inner level restores the outer mask";

        // the other thread waits for the lock (or gets it: the fault)
        other = start_blocked([&] {
            lum::os::interrupts_guard g;
            entered = true;
        });
        EXPECT_FALSE(entered) << "another thread entered while this one holds the lock";
    }
    ASSERT_EQ(other.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(entered);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGINT));
}
