// A queue in front of an output that stalls: writers never wait, what
// does not fit is dropped and counted where it was lost, and a session's
// own thread waits instead of losing its output.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lum/os/line_queue.h"
#include "support/checks.h"
#include "support/stall_gate.h"
#include "support/threads.h"

namespace {

// An output that takes pieces until it is stalled, and then holds the
// next one until it is released.
class stalling_output : public lum::test::stall_gate {
public:
    void operator()(std::string const& piece) {
        pass([&] { got_.push_back(piece); });
    }
    std::vector<std::string> got() {
        return read([&] { return got_; });
    }

private:
    std::vector<std::string> got_;
};

constexpr std::size_t capacity = 4;
constexpr unsigned long generous_ms = 120000;

std::string piece(int n) { return "line " + std::to_string(n) + "\n"; }

TEST(LineQueue, AStalledOutputCostsLinesNotWaits) {
    stalling_output out;
    lum::os::line_queue q(capacity, "\n", [&](std::string const& p) { out(p); });
    out.stall();
    q.push(piece(0));
    out.wait_holding();   // piece 0 is at the output, which holds it
    for (int n = 1; n <= 10; ++n)
        q.push(piece(n));   // 1 .. 4 wait, 5 .. 10 are dropped
    EXPECT_EQ(q.dropped(), 6u);
    EXPECT_FALSE(q.drain(1));
    out.release();
    ASSERT_TRUE(q.drain(generous_ms));
    q.push(piece(11));
    ASSERT_TRUE(q.drain(generous_ms));
    EXPECT_EQ(out.got(), (std::vector<std::string>{piece(0), piece(1), piece(2), piece(3),
                                                   piece(4), "6 lines not shown\n", piece(11)}));
}

// The notice stands where the lines were lost, also when nothing follows.
TEST(LineQueue, TheNoticeFollowsTheLinesBeforeTheLoss) {
    stalling_output out;
    lum::os::line_queue q(capacity, "", [&](std::string const& p) { out(p); });
    out.stall();
    q.push("a");
    out.wait_holding();
    for (char const* p : {"b", "c", "d", "e", "f", "g"})
        q.push(p);
    out.release();
    ASSERT_TRUE(q.drain(generous_ms));
    // the notice comes once the output took what waited before the loss
    EXPECT_TRUE(lum::test::eventually([&] { return out.got().size() == 6; }, generous_ms));
    EXPECT_EQ(out.got(), (std::vector<std::string>{"a", "b", "c", "d", "e", "2 lines not shown"}));
}

// A session's own thread is never dropped: it waits where it holds no
// lock (drain), while other threads go on without waiting.
TEST(LineQueue, ASessionWaitsForItsOutputAndOthersDoNot) {
    stalling_output out;
    lum::os::line_queue q(capacity, "\n", [&](std::string const& p) { out(p); });
    out.stall();
    q.push(piece(0));
    out.wait_holding();
    for (std::size_t n = 1; n <= capacity; ++n)
        q.push(piece(n));
    auto session = lum::test::start_blocked([&] {
        lum::os::session_output own;
        q.push("prompt$ ");   // kept, though the queue is full
        return q.drain(0);
    });
    q.push(piece(99));   // another thread: dropped at once
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(session.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    out.release();
    EXPECT_TRUE(session.get());
    // the session's piece after those before it, then where the other's was lost
    ASSERT_TRUE(lum::test::eventually([&] { return out.got().size() == capacity + 3; }, generous_ms));
    auto const got = out.got();
    EXPECT_EQ(got[capacity + 1], "prompt$ ");
    EXPECT_EQ(got[capacity + 2], "1 lines not shown\n");
    EXPECT_FALSE(lum::os::session_output::active());
}

}  // namespace
