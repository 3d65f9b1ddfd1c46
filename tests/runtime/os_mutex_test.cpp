#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lum/os/mutex.h"
#include "support/threads.h"

using lum::os::mutex;
using lum::os::mutex_guard;

TEST(Mutex, IsRecursiveForItsOwner) {
    mutex m;
    ASSERT_TRUE(m.lock());
    ASSERT_TRUE(m.lock());
    EXPECT_TRUE(m.trylock());
    m.unlock();
    m.unlock();
    EXPECT_TRUE(m.is_locked()) << "still held once";
    m.unlock();
    EXPECT_FALSE(m.is_locked());
}

TEST(Mutex, TrylockFailsWhileAnotherThreadHoldsIt) {
    mutex m;
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        mutex_guard g(m);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_FALSE(m.trylock());
    EXPECT_FALSE(m.is_locked()) << "is_locked answers for the calling thread only";
    release = true;
    owner.join();
    EXPECT_TRUE(m.trylock());
    m.unlock();
}

TEST(Mutex, GuardReleasesOnScopeExitAndException) {
    mutex m;
    try {
        mutex_guard g(m);
        EXPECT_TRUE(m.is_locked());
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(m.is_locked());
    std::thread other([&] { EXPECT_TRUE(m.trylock()); m.unlock(); });
    other.join();
}

TEST(Mutex, TraceReportsOperationsAndDestroyWhileLocked) {
    testing::internal::CaptureStdout();
    {
        mutex traced(true);
        traced.lock();
    }
    {
        mutex quiet;
        quiet.lock();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": mutex::mutex: create\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": lock: locked\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": mutex::mutex: destroy while still locked\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("mutex["), 0u) << out;
    // the untraced mutex prints nothing: exactly four traced lines
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// The usual hand-over: the holder unlocks and the thread it wakes is the
// last user, which frees the mutex at once.  The holder's unlock must
// not touch the object once it has let go (ASan sees it when it does).
TEST(Mutex, NextOwnerMayFreeItAsSoonAsTheHolderUnlocks) {
    for (int round = 0; round < 300; ++round) {
        auto* m = new mutex;
        ASSERT_TRUE(m->lock());
        auto last_user = lum::test::start_blocked([m] {
            bool const locked = m->lock();
            m->unlock();
            delete m;
            return locked;
        });
        m->unlock();
        ASSERT_TRUE(last_user.get()) << "round " << round;
    }
}
