// The self-deleting worker thread: detached before or after its body
// ends, the thread object and its object go exactly once; a thread that
// cannot be made leaves no request in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "daemon/own_service.h"
#include "qv/zel/arena.h"
#include "qv/zel/scep/SCEPManager.h"
#include "qv/zel/scep/SCEPRequest.h"
#include "qv/zel/utils/Thread.h"
#include "support/checks.h"

namespace {

using qv::zel::utils::Thread;

std::atomic<int> deleted{0};

// Counts its deletions; its body waits until it is let go.
struct counted {
    ~counted() { ++deleted; }
    void body(Thread<counted>& t) {
        std::unique_lock<std::mutex> g(lock);
        ran = true;
        woken.notify_all();
        woken.wait(g, [this] { return go; });
        saw_exit = t.ThreadMustExit();
        done = true;
    }
    void release() {
        std::lock_guard<std::mutex> g(lock);
        go = true;
        woken.notify_all();
    }
    bool wait_ran() {
        std::unique_lock<std::mutex> g(lock);
        return woken.wait_for(g, std::chrono::seconds(30), [this] { return ran; });
    }
    std::mutex lock;
    std::condition_variable woken;
    bool ran = false, go = false;
    std::atomic<bool> done{false}, saw_exit{false};
};

TEST(Thread, DetachedBeforeTheBodyEnds) {
    deleted = 0;
    auto* object = new counted;
    auto* thread = new Thread<counted>(object, &counted::body, true);
    ASSERT_TRUE(thread->StartNewThread());
    ASSERT_TRUE(object->wait_ran());
    thread->AsyncDelete();   // asks to exit, then detaches: the body still runs
    EXPECT_EQ(0, deleted.load());
    object->release();
    EXPECT_TRUE(lum::test::eventually([] { return deleted.load() == 1; }));
}

TEST(Thread, DetachedAfterTheBodyEnded) {
    deleted = 0;
    auto* object = new counted;
    auto* thread = new Thread<counted>(object, &counted::body, true);
    ASSERT_TRUE(thread->StartNewThread());
    ASSERT_TRUE(object->wait_ran());
    object->release();
    ASSERT_TRUE(lum::test::eventually([&] { return object->done.load(); }));
    // the body ended, but until the detach nothing goes
    EXPECT_EQ(0, deleted.load());
    EXPECT_FALSE(object->saw_exit);
    thread->DetachCommon();
    EXPECT_TRUE(lum::test::eventually([] { return deleted.load() == 1; }));
}

TEST(Thread, NotStarted) {
    deleted = 0;
    auto* thread = new Thread<counted>(new counted, &counted::body, true);
    thread->RequestAllThreadsToExit();
    EXPECT_TRUE(thread->ThreadMustExit());
    thread->DetachCommon();   // nothing runs: gone at once
    EXPECT_EQ(1, deleted.load());
    auto* without = new Thread<counted>(nullptr, &counted::body, false);
    EXPECT_FALSE(without->StartNewThread());
    without->DetachCommon();
}

int refuse(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

// A worker that cannot be made ends its request as failed.
TEST(Thread, WorkerNotCreated) {
    lum::test::with_own_service([](qv::zel::service& s) {
        auto& scep = s.get_arena().scep;
        Thread<qv::zel::scep::SCEPRequest>::SetStarterForTests(&refuse);
        EXPECT_TRUE(scep.CertificateRequest({}));
        EXPECT_EQ(3, scep.StatusLastRequest());
        EXPECT_EQ("Unable to start request", scep.MessageLastRequest());
        EXPECT_FALSE(scep.OutstandingRequest());
        Thread<qv::zel::scep::SCEPRequest>::SetStarterForTests(nullptr);
    });
}

}  // namespace
