// Pooled buffers, handles and queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "lum/buffers/buffers.h"
#include "support/checks.h"
#include "support/threads.h"

namespace {

using lum::buffers::error;
using lum::buffers::handle;
using lum::buffers::pool;
using lum::buffers::pool_setup;
using lum::buffers::queue;

// Each row pairs a buffer size with a number of buffers, and the row {-1, -1} ends the table.
// Tests that need the pool to run dry use this one: three buffers exhaust it.
pool_setup const small_table[] = {{64, 2}, {512, 1}, {-1, -1}};
// 25 + 80 + 15 makes 120 buffers, far fewer than the 4000 texts of the producer test, so its
// producers can meet an exhausted pool.
pool_setup const serial_table[] = {{64, 25}, {512, 80}, {2048, 15}, {-1, -1}};
// A reader that the test wakes waits this long at most.
constexpr unsigned long reader_wait_us = lum::test::patience_ms * 1000ul;

std::string stats(pool& p) {
    std::ostringstream out;
    p.print_stats(out);
    return out.str();
}

// The fill count bounds the text, not a NUL, so bytes left from earlier use stay out of it. The
// handle must hold a buffer, since get_data_fill throws on an empty one.
std::string bytes(handle& h) {
    return std::string(reinterpret_cast<char const*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
}

TEST(BuffersPool, RequestTakesTheSmallestFreeBufferThatFits) {
    pool p("t", small_table);
    // The handles stay in scope to the end, so every buffer taken remains taken. a gets the only
    // 512, b falls back to a 64, c gets the other 64, and nothing is left for d.
    handle a(p), b(p), c(p);
    a.request(100, false);
    EXPECT_EQ(a.get_data_size(), 512);
    b.request(100, false);
    EXPECT_TRUE(b.empty()) << "larger buckets are empty, smaller ones not allowed";
    b.request(100, true);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.get_data_size(), 64);
    c.request(1, false);
    EXPECT_EQ(c.get_data_size(), 64);
    handle d(p);
    d.request(1, true);
    EXPECT_TRUE(d.empty()) << "the pool is exhausted";
}

TEST(BuffersPool, BucketChoice) {
    pool p("t", serial_table);
    struct row {
        // A bucket serves sizes up to and including its own: 64 gives 0 and 65 gives 1. Sizes
        // below zero go to the first bucket and 5000 to the last, so the answer alone does not
        // tell whether the size fits.
        int size, bucket;
    } const rows[] = {{-5, 0}, {0, 0}, {64, 0}, {65, 1}, {512, 1}, {513, 2}, {2048, 2}, {5000, 2}};
    for (row const& r : rows)
        EXPECT_EQ(p.choose_bucket(r.size), r.bucket) << "size " << r.size;
    EXPECT_EQ(p.largest_buffer(), 2048);
}

TEST(BuffersPool, ReleasedBuffersComeBackAtTheTail) {
    pool p("t", small_table);
    handle a(p), b(p), c(p);
    a.request(10, false);
    b.request(10, false);
    // The addresses serve only to recognise the buffers later. They are compared, not read
    // through, after the release.
    unsigned char* const first = a[0];
    unsigned char* const second = b[0];
    // b goes back before a, so the free list reads second, first. c takes second from the head and
    // returns it behind first, which is why the next request yields first. A last-in, first-out
    // list would fail the first comparison.
    b.release();
    a.release();
    c.request(10, false);
    EXPECT_EQ(c[0], second);
    c.release();
    c.request(10, false);
    EXPECT_EQ(c[0], first);
}

TEST(BuffersPool, RequestsAboveTheLargestBufferAreRefused) {
    pool p("t", serial_table);
    handle h(p);
    // A refused request reports nothing and just leaves the handle empty, while copy turns the
    // same refusal into an exception.
    h.request(5000, false);
    EXPECT_TRUE(h.empty());
    std::vector<unsigned char> big(5000, 0xAB);
    try {
        h.copy(big.data(), static_cast<int>(big.size()));
        FAIL() << "copied 5000 bytes into a pool whose largest buffer has 2048";
    } catch (error const& e) {
        EXPECT_EQ(e.where(), "handle(copy(data))");
        EXPECT_STREQ(e.what(), "buffer request failed");
    }
    EXPECT_TRUE(h.empty());
    // Bucket choice would put a negative size into the smallest bucket, so copy has to reject the
    // length itself.
    EXPECT_THROW(h.copy(big.data(), -1), error);
    // A caller that accepts less gets the largest buffer.
    h.request(5000, true);
    EXPECT_EQ(h.get_data_size(), 2048);
}

TEST(BuffersHandle, CopyHoldsExactlyTheBytes) {
    pool p("t", serial_table);
    handle h(p), src(p), empty(p);
    h.copy("abc", 3);
    EXPECT_EQ(h.get_data_size(), 64);
    std::string const long_text(600, 'x');
    // 600 bytes fit neither the 64-byte buffer already held nor a 512 one, so the handle ends up
    // with one of 2048.
    h.copy(long_text.data(), static_cast<int>(long_text.size()));
    EXPECT_EQ(h.get_data_size(), 2048) << "a too small buffer is exchanged";
    EXPECT_EQ(bytes(h), long_text);

    src.copy("payload", 7);
    src.set_flags(16);
    src.set_user(3, 4);
    // Copying from a handle duplicates the bytes and also carries over flags and user numbers. h
    // lets go of its long text, and src keeps a buffer of its own.
    h.copy(src);
    EXPECT_EQ(bytes(h), "payload");
    EXPECT_EQ(h.get_flags(), 16u);
    int a = 0, b = 0;
    h.get_user(a, b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(bytes(src), "payload") << "the source keeps its buffer";
    // Copying a handle onto itself must not give up the buffer before its bytes are read.
    h.copy(h);
    EXPECT_EQ(bytes(h), "payload");

    // An empty source is no error: the target becomes empty too and loses "payload".
    h.copy(empty);
    EXPECT_TRUE(h.empty());

    // The fill is limited to the buffer size, so 5000 becomes 64 here and later reads stay inside
    // the buffer.
    src.set_data_fill(5000);
    EXPECT_EQ(src.get_data_fill(), src.get_data_size());
}

// A buffer that came back emptied serves the next read as a fresh one;
// one still holding bytes goes back to the pool.
TEST(BuffersHandle, AnEmptiedBufferIsTakenAgainAsAFreshOne) {
    pool p("t", small_table);
    handle h(p);
    EXPECT_FALSE(h.reuse_emptied());
    h.copy("abc", 3);
    h.set_flags(16);
    h.set_user(3, 4);
    unsigned char* const held = h[0];
    // Only the fill is reset here. Flags and user numbers still hold 16, 3 and 4, so the zeros
    // checked below must come from reuse_emptied.
    h.set_data_fill(0);
    ASSERT_TRUE(h.reuse_emptied());
    EXPECT_EQ(h[0], held);
    EXPECT_EQ(h.get_data_fill(), 0);
    EXPECT_EQ(h.get_flags(), 0u);
    int a = -1, b = -1;
    h.get_user(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Two unread bytes make the buffer unfit for reuse. The call answers false and also releases
    // it, so the caller must request a new one.
    h.copy("xy", 2);
    EXPECT_FALSE(h.reuse_emptied());
    EXPECT_TRUE(h.empty());
    // both small buffers are free again
    EXPECT_NE(stats(p).find("pool 0: size 64: 2 / 2"), std::string::npos) << stats(p);
}

TEST(BuffersHandle, AccessorsOfAnEmptyHandleThrow) {
    pool p("t", small_table);
    handle h(p);
    // Lambdas without captures convert to plain function pointers, which lets one loop drive all
    // the accessors. where is the exact origin text the exception must carry.
    struct row {
        char const* where;
        void (*call)(handle&);
    } const rows[] = {
        {"handle(get_data_size)", [](handle& x) { x.get_data_size(); }},
        {"handle(get_data_fill)", [](handle& x) { x.get_data_fill(); }},
        {"handle(set_data_fill)", [](handle& x) { x.set_data_fill(1); }},
        {"handle(get_flags)", [](handle& x) { x.get_flags(); }},
        {"handle(set_flags)", [](handle& x) { x.set_flags(1); }},
        {"handle([])", [](handle& x) { x[0]; }},
    };
    for (row const& r : rows) {
        try {
            r.call(h);
            // ADD_FAILURE lets the loop go on to the remaining accessors, where FAIL would leave
            // the test.
            ADD_FAILURE() << r.where << " did not throw";
        } catch (error const& e) {
            EXPECT_EQ(e.where(), r.where);
            EXPECT_STREQ(e.what(), "no buffer assigned") << r.where;
            std::ostringstream text;
            text << e;
            EXPECT_EQ(text.str(), std::string(r.where) + ": no buffer assigned");
        }
    }
}

#include "lum/address_sanitizer.h"

// The buffers of a bucket lie side by side: a byte written past one is
// reported, not left in its neighbour.
TEST(BuffersPool, AnOverrunIntoTheNextBufferIsReportedUnderTheAddressSanitizer) {
#ifndef LUM_ASAN
    GTEST_SKIP() << "the gaps between buffers exist under the address sanitizer only";
#else
    // In this style the death test runs the binary anew for the dying statement instead of
    // continuing in a plain fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pool p("t", serial_table);
    // Each size equals a bucket size, so the buffer has no spare room: size - 1 is its last byte
    // and size the first one outside.
    for (int size : {64, 512, 2048}) {
        SCOPED_TRACE(size);
        handle a(p), b(p);
        a.request(size, false);
        b.request(size, false);
        // volatile keeps the compiler from dropping accesses whose results nobody uses.
        unsigned char volatile* first = a[0];
        first[size - 1] = 1;  // its own last byte is fine
        EXPECT_DEATH(first[size] = 1, "use-after-poison");
        // Reads must be caught like writes, and offset 7 shows that the gap is at least eight
        // bytes wide.
        EXPECT_DEATH((void)first[size + 7], "use-after-poison");
    }
#endif
}

TEST(BuffersHandle, IndexIsCheckedInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the index check is compiled into debug builds only";
#else
    pool p("t", small_table);
    handle h(p);
    // Ten bytes are requested but a 64-byte buffer is handed out. The index limit follows the
    // buffer's size, so 63 passes while 64 and -1 throw.
    h.request(10, false);
    EXPECT_NO_THROW(h[63]);
    EXPECT_THROW(h[64], error);
    EXPECT_THROW(h[-1], error);
#endif
}

TEST(BuffersHandle, IsMoveOnly) {
    static_assert(!std::is_copy_constructible_v<handle>);
    static_assert(!std::is_copy_assignable_v<handle>);
    pool p("t", small_table);
    handle a(p);
    a.copy("x", 1);
    handle b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(bytes(b), "x");
    handle c(p);
    c.copy("y", 1);
    // c already holds "y", so the assignment must release that buffer before or while taking over
    // the one with "x", or it would be lost to the pool.
    c = std::move(b);
    EXPECT_EQ(bytes(c), "x");
    // Two copies made two requests, and only the buffer with "y" was released, so one of two is
    // free. The text is cut at the first newline because the other bucket follows.
    EXPECT_EQ(stats(p).substr(0, stats(p).find('\n')),
              "buffers pool: t: pool 0: size 64: 1 / 2 requests: 2 releases: 1")
        << "the buffer c held before the move went back";
}

TEST(BuffersQueue, PackedAppendFillsTheLastBuffer) {
    // 44 bytes leave 20 free in the first buffer, and 30 more arrive. With whole_only they do not
    // fit and stay together in a second buffer. Without it, 20 fill the first buffer and 10 go
    // into the second. Both ways hold 74 bytes.
    struct row {
        bool whole_only;
        std::size_t buffers;
        std::string last, second_last;
    } const rows[] = {
        {true, 2, std::string(30, 'b'), std::string(44, 'a')},
        {false, 2, std::string(10, 'b'), std::string(44, 'a') + std::string(20, 'b')},
    };
    for (row const& r : rows) {
        pool p("t", serial_table);
        queue q(p);
        handle h(p);
        h.copy(std::string(44, 'a').data(), 44);   // 64-byte buffer: 20 bytes of room
        q.push_back(h);
        h.copy(std::string(30, 'b').data(), 30);
        q.packed_push_back(h, r.whole_only);
        EXPECT_TRUE(h.empty());
        ASSERT_EQ(q.size(), r.buffers) << "whole_only " << r.whole_only;
        EXPECT_EQ(q.size_in_bytes(), 74);
        ASSERT_TRUE(q.try_pop_front(h));
        EXPECT_EQ(bytes(h), r.second_last) << "whole_only " << r.whole_only;
        ASSERT_TRUE(q.try_pop_front(h));
        EXPECT_EQ(bytes(h), r.last) << "whole_only " << r.whole_only;
    }
    pool p("t", serial_table);
    queue q(p);
    handle h(p);
    h.copy("12", 2);
    q.packed_push_back(h, true);
    h.copy("34", 2);
    q.packed_push_back(h, true);
    EXPECT_EQ(q.size(), 1u) << "small writes share one buffer";
    EXPECT_EQ(q.size_in_bytes(), 4);
}

TEST(BuffersQueue, PushWakesAWaitingReader) {
    pool p("t", serial_table);
    queue q(p);
    // The reader uses a handle of its own, and its lambda returns false on a time-out as well as
    // on wrong bytes, so one result covers both.
    auto reader = lum::test::start_blocked([&] {
        handle h(p);
        return q.pop_front(h, reader_wait_us) && bytes(h) == "hello";
    });
    handle h(p);
    h.copy("hello", 5);
    q.push_back(h);
    EXPECT_TRUE(reader.get());
    EXPECT_FALSE(q.pop_front(h, 20000)) << "time-out";
}

TEST(BuffersQueue, ReleaseAllInterruptsUntilTheNextPush) {
    pool p("t", serial_table);
    queue q(p);
    auto reader = lum::test::start_blocked([&] {
        handle h(p);
        return q.pop_front(h, reader_wait_us);
    });
    // The interrupted reader returns false without a buffer, long before its own time limit.
    q.release_all();
    EXPECT_FALSE(reader.get());

    handle h(p);
    h.copy("a", 1);
    q.push_back(h);
    q.release_all();   // nobody waits: the interruption stays
    // Asking twice shows that a failed pop does not use up the interruption.
    EXPECT_FALSE(q.pop_front(h, 0));
    EXPECT_FALSE(q.pop_front(h, 0));
    h.copy("b", 1);
    q.push_back(h);
    // "b" comes out first although "a" was pushed earlier, so release_all also emptied the queue.
    ASSERT_TRUE(q.pop_front(h, 100000));
    EXPECT_EQ(bytes(h), "b");
}

TEST(BuffersQueue, FindAndReleaseUser) {
    pool p("t", serial_table);
    queue q(p);
    handle h(p);
    struct row {
        int a, b;
        unsigned long flags;
    } const rows[] = {{1, 1, 16}, {1, 1, 1}, {1, 2, 16}, {1, 1, 16 | 1}, {1, 1, 2}};
    for (row const& r : rows) {
        h.copy("x", 1);
        h.set_user(r.a, r.b);
        h.set_flags(r.flags);
        q.push_back(h);
    }
    // Three of five entries leave, yet the result is 2. This fits releasing entries of user 1, 1
    // whose flags share a bit with 16 | 1 (rows one, two and four) and counting those with bit 16
    // (rows one and four).
    EXPECT_EQ(q.find_and_release_user(1, 1, 16 | 1, 16), 2);
    EXPECT_EQ(q.size(), 2u);
}

TEST(BuffersQueue, AppendMovesInOrderAndWakesAReader) {
    pool p("t", serial_table);
    queue q(p), other(p);
    handle h(p);
    for (char c : std::string("xyz")) {
        h.copy(&c, 1);
        other.push_back(h);
    }
    auto reader = lum::test::start_blocked([&] {
        handle r(p);
        return q.pop_front(r, reader_wait_us) && bytes(r) == "x";
    });
    // All three buffers change queues at once: the reader gets "x" from the front, "y" stays, and
    // the back yields "z".
    q.append(other);
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(other.size(), 0u);
    ASSERT_TRUE(q.try_pop_back(h));
    EXPECT_EQ(bytes(h), "z");
}

TEST(BuffersPool, DestroyingThePoolReturnsHeldBuffers) {
    // Unique pointers let the test end the pool before the handles and the queue, the reverse of
    // what scopes would do.
    auto p = std::make_unique<pool>("ss", serial_table);
    auto h1 = std::make_unique<handle>(*p);
    auto h2 = std::make_unique<handle>(*p);
    auto q = std::make_unique<queue>(*p);
    h1->copy("a", 1);
    h2->copy("b", 1);
    q->push_back(*h2);
    h2->copy("c", 1);
    // Three buffers are out now: one in each handle and one in the queue. The pool must reach all
    // three holders and empty them.
    p.reset();
    EXPECT_TRUE(h1->empty());
    EXPECT_TRUE(h2->empty());
    EXPECT_EQ(q->size(), 0u);
    h1.reset();   // late destructors leave the gone pool alone
    h2.reset();
    q.reset();
}

TEST(BuffersQueue, ProducersAndAConsumerLoseNothing) {
    pool p("ss", serial_table);
    queue q(p);
    constexpr int per_producer = 2000;
    auto produce = [&](char tag) {
        handle h(p);
        // The loop header has no increment: i advances only after a push, so a failed copy tries
        // the same number again and the sequence has no gap.
        for (int i = 0; i < per_producer;) {
            std::string const text = tag + std::to_string(i);
            try {
                h.copy(text.data(), static_cast<int>(text.size()));
            } catch (error const&) {
                std::this_thread::yield();   // all buffers queued: wait for the reader
                continue;
            }
            q.push_back(h);
            ++i;
        }
    };
    // Holds the number expected next from each producer. Order is demanded within a producer only;
    // the two may interleave freely.
    std::vector<int> next(2, 0);
    // A plain bool is enough: only the consumer writes it, and the test reads it after the join.
    bool in_order = true;
    std::thread consumer([&] {
        handle h(p);
        for (int n = 0; n < 2 * per_producer; ++n) {
            if (!q.pop_front(h, 5000000)) {
                in_order = false;
                return;
            }
            std::string const text = bytes(h);
            int const who = text[0] - 'a';
            // The range test must come first, because it guards the index into next. stoi and the
            // increment run only for a known tag.
            if (who < 0 || who > 1 || std::stoi(text.substr(1)) != next[who]++)
                in_order = false;
        }
    });
    std::thread a(produce, 'a'), b(produce, 'b');
    a.join();
    b.join();
    consumer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next[0], per_producer);
    EXPECT_EQ(next[1], per_producer);
    // The thread handles are gone after the joins, so every small buffer must be free again.
    std::string const s = stats(p);
    EXPECT_NE(s.find("pool 0: size 64: 25 / 25"), std::string::npos) << s;
}

}  // namespace
