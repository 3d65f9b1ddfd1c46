// The byte pipe between a session thread and a shell's reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lum/os/pipe.h"
#include "support/checks.h"
#include "support/threads.h"

namespace {

using lum::os::pipe::errors;
using lum::os::pipe::simplex;
using namespace std::chrono_literals;

// A side that has not woken by then never will: a lost signal.
constexpr auto patience = std::chrono::milliseconds(lum::test::patience_ms);

std::string read_all(simplex& p, int n = 1000) {
    std::string s(static_cast<std::size_t>(n), '\0');
    s.resize(static_cast<std::size_t>(p.read(s.data(), n)));
    return s;
}

// What a read throws, 0 when it returns.
int read_error(simplex& p) {
    char c;
    try {
        p.read(&c, 1);
    } catch (errors e) {
        return e;
    }
    return 0;
}

int write_error(simplex& p, char const* data, int n) {
    try {
        p.write(data, n);
    } catch (errors e) {
        return e;
    }
    return 0;
}

TEST(Pipe, NonBlockingWriterTakesWhatFitsAndKeepsOrder) {
    simplex p(8);
    EXPECT_EQ(p.write("0123456789", 10), 8);
    char three[3];
    EXPECT_EQ(p.read(three, 3), 3);
    EXPECT_EQ(std::string(three, 3), "012");
    // 3 bytes of room, but only behind a head that must move first
    EXPECT_EQ(p.write("abcde", 5), 3);
    EXPECT_EQ(p.byte_count(), 8);
    EXPECT_EQ(read_all(p), "34567abc");
    EXPECT_EQ(p.byte_count(), 0);
}

TEST(Pipe, NonBlockingReaderGetsNothingAtOnce) {
    simplex p(8);
    p.set_reader(false, 0);
    EXPECT_EQ(read_all(p), "");
}

TEST(Pipe, BlockingReaderTimesOutWithNothing) {
    simplex p(8);
    p.set_reader(true, 200000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_all(p), "");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
}

TEST(Pipe, BlockingReaderWaitsForAWrite) {
    simplex p(8);
    auto r = lum::test::start_blocked([&] { return read_all(p); });
    p.write("hi", 2);
    EXPECT_EQ(r.get(), "hi");
}

// A second reader that comes while one waits waits its turn, holding
// nothing the writer or the first reader needs: each gets its byte.
TEST(Pipe, TwoWaitingReadersBothGetTheirBytes) {
    simplex p(8);
    auto first = lum::test::start_blocked([&] { return read_all(p, 1); });
    auto second = lum::test::start_blocked([&] { return read_all(p, 1); });
    auto writer = std::async(std::launch::async, [&] { return p.write("ab", 2); });
    EXPECT_EQ(writer.get(), 2);
    std::string const got = first.get() + second.get();
    EXPECT_TRUE(got == "ab" || got == "ba") << got;
}

TEST(Pipe, BlockingWriterWaitsForRoomAndTimesOut) {
    simplex p(4);
    p.set_writer(true, 0);
    auto w = lum::test::start_blocked([&] { return p.write("abcdefgh", 8); });
    EXPECT_EQ(read_all(p, 3), "abc");
    std::string rest;
    while (rest.size() < 5)
        rest += read_all(p);
    EXPECT_EQ(w.get(), 8);
    EXPECT_EQ(rest, "defgh");

    p.set_writer(true, 50000);
    EXPECT_EQ(p.write("123456", 6), 4);   // the part written before the time-out
}

TEST(Pipe, InterruptEndsTheReadersWaitOnly) {
    simplex p(8);
    auto r = lum::test::start_blocked([&] { return read_error(p); });
    p.interrupt_reader();
    EXPECT_EQ(r.get(), lum::os::pipe::interrupted);
    p.write("ab", 2);
    EXPECT_EQ(read_all(p), "ab");
    // consumed by the wait it ended: the next wait waits again
    p.set_reader(true, 20000);
    EXPECT_EQ(read_error(p), 0);
}

TEST(Pipe, TerminateEndsBothWaitsAndStays) {
    simplex p(2);
    p.set_writer(true, 0);
    p.write("xy", 2);
    auto w = lum::test::start_blocked([&] { return write_error(p, "z", 1); });
    simplex q(2);
    auto r = lum::test::start_blocked([&] { return read_error(q); });
    p.terminate();
    q.terminate();
    EXPECT_EQ(w.get(), lum::os::pipe::terminated);
    EXPECT_EQ(r.get(), lum::os::pipe::terminated);
    // the bytes held are still handed out, and every later wait ends at once
    EXPECT_EQ(read_all(p), "xy");
    EXPECT_EQ(read_error(p), lum::os::pipe::terminated);
    EXPECT_EQ(read_error(q), lum::os::pipe::terminated);
    EXPECT_EQ(p.reader_state(), lum::os::pipe::terminated);
}

TEST(Pipe, SignalsGivenBeforeAWaitEndIt) {
    // A terminate or interrupt that lands while the side is not waiting
    // ends its next wait instead of being forgotten.
    // (time-outs only so that a forgotten signal fails instead of hanging)
    simplex p(4);
    p.set_reader(true, 300000);
    p.terminate();
    EXPECT_EQ(read_error(p), lum::os::pipe::terminated);

    simplex q(4);
    q.set_reader(true, 300000);
    q.interrupt_reader();
    EXPECT_EQ(read_error(q), lum::os::pipe::interrupted);

    simplex w(1);
    w.set_writer(true, 300000);
    w.write("a", 1);
    w.interrupt_writer();
    EXPECT_EQ(write_error(w, "b", 1), lum::os::pipe::interrupted);
}

TEST(Pipe, FlushWakesTheReaderWithNothing) {
    simplex p(8);
    auto r = lum::test::start_blocked([&] { return read_all(p); });
    p.flush();
    EXPECT_EQ(r.get(), "");
    p.write("abc", 3);
    p.flush();
    EXPECT_EQ(p.byte_count(), 0);
}

TEST(Pipe, WithoutBufferEveryOperationThrows) {
    simplex p(0);
    char c = 0;
    EXPECT_EQ(read_error(p), lum::os::pipe::no_buffer);
    EXPECT_EQ(write_error(p, &c, 1), lum::os::pipe::no_buffer);
    EXPECT_THROW(p.flush(), errors);
    ASSERT_TRUE(p.resize(4));
    EXPECT_EQ(p.write("ab", 2), 2);
}

TEST(Pipe, ResizeKeepsTheBytesAndRefusesToCutThem) {
    simplex p(8);
    p.write("01234567", 8);
    char two[2];
    p.read(two, 2);
    EXPECT_FALSE(p.resize(5));   // 6 bytes held
    EXPECT_EQ(p.byte_count(), 6);
    EXPECT_TRUE(p.resize(64));
    EXPECT_EQ(p.write("89", 2), 2);
    EXPECT_EQ(read_all(p), "23456789");
    EXPECT_TRUE(p.resize(6));
}

// Many rounds: the woken side is still leaving its wait when the
// destructor gets the pipe's lock and frees it.
TEST(Pipe, DestructionWakesWaitingSides) {
    for (int round = 0; round < 100; ++round) {
        auto* p = new simplex(4);
        auto r = lum::test::start_blocked([&] { return read_error(*p); });
        delete p;
        ASSERT_EQ(r.get(), lum::os::pipe::terminated) << "reader, round " << round;

        p = new simplex(1);
        p->set_writer(true, 0);
        auto w = lum::test::start_blocked([&] { return write_error(*p, "ab", 2); });
        delete p;
        ASSERT_EQ(w.get(), lum::os::pipe::terminated) << "writer, round " << round;
    }
}

// ---- races

// Waits for f, or fails and frees the stuck side with `unstick`.
template <typename T, typename U>
T finish(std::future<T>& f, U unstick, int round) {
    if (f.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "side never woke in round " << round;
        unstick();
    }
    return f.get();
}

// One side thread kept for many rounds: each round the test hands it a
// fresh pipe, lets it start its wait and fires the signal after a random
// few spins, so the signal lands before, at and after the start of the
// wait.  A lost signal leaves the side waiting: the round then fails and
// a terminate frees it.  Both sides yield while they wait for each other:
// beside a CPU load a bare spin holds its core from the one it waits for.
class race {
public:
    using side_fn = int (*)(simplex&);
    explicit race(side_fn side) : side_(side), thread_([this] { run(); }) {}
    ~race() {
        quit_.store(true);
        thread_.join();
    }

    template <typename Prepare, typename Fire>
    void rounds(int n, Prepare prepare, Fire fire, int expected) {
        std::mt19937 rng(7);
        for (int round = 0; round < n && !::testing::Test::HasFailure(); ++round) {
            simplex p(2);
            prepare(p);
            result_.store(-1);
            pipe_.store(&p);
            while (pipe_.load() == &p)   // taken: the side is about to wait
                std::this_thread::yield();
            for (int spin = static_cast<int>(rng() % 3000); spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            fire(p);
            auto deadline = std::chrono::steady_clock::now() + patience;
            while (result_.load() < 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (result_.load() < 0) {
                ADD_FAILURE() << "side never woke in round " << round;
                p.terminate();
                while (result_.load() < 0)
                    std::this_thread::yield();
            }
            EXPECT_EQ(result_.load(), expected) << "round " << round;
        }
    }

private:
    void run() {
        while (!quit_.load()) {
            simplex* p = pipe_.exchange(nullptr);
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            result_.store(side_(*p));
        }
    }

    side_fn side_;
    std::atomic<simplex*> pipe_{nullptr};
    std::atomic<int> result_{-1};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

int waiting_read(simplex& p) { return read_error(p); }

int waiting_write(simplex& p) { return write_error(p, "abc", 3); }

void nothing(simplex&) {}

void writer_blocks(simplex& p) { p.set_writer(true, 0); }

TEST(PipeRace, TerminateRacingTheStartOfAWaitIsNeverLost) {
    race reader(&waiting_read);
    reader.rounds(3000, nothing, [](simplex& p) { p.terminate(); }, lum::os::pipe::terminated);
    race writer(&waiting_write);
    writer.rounds(3000, writer_blocks, [](simplex& p) { p.terminate(); },
                  lum::os::pipe::terminated);
}

TEST(PipeRace, InterruptRacingTheStartOfAWaitIsNeverLost) {
    race reader(&waiting_read);
    reader.rounds(3000, nothing, [](simplex& p) { p.interrupt_reader(); },
                  lum::os::pipe::interrupted);
    race writer(&waiting_write);
    writer.rounds(3000, writer_blocks, [](simplex& p) { p.interrupt_writer(); },
                  lum::os::pipe::interrupted);
}

TEST(PipeRace, LoadWithInterruptsKeepsEveryByteInOrder) {
    constexpr int total = 30000;
    simplex p(7);
    p.set_writer(true, 0);
    std::atomic<bool> done{false};
    std::atomic<int> reader_interrupts{0}, writer_interrupts{0};

    auto writer = std::async(std::launch::async, [&] {
        // One byte per write: it is taken whole or, when its wait is
        // interrupted, not at all, so the writer knows where it stands.
        for (int i = 0; i < total;) {
            char c = static_cast<char>(i % 251);
            try {
                i += p.write(&c, 1);
            } catch (errors e) {
                if (e != lum::os::pipe::interrupted)
                    throw;
                writer_interrupts.fetch_add(1);
            }
        }
    });
    auto reader = std::async(std::launch::async, [&] {
        std::mt19937 rng(3);
        std::vector<char> got;
        char buf[16];
        while (static_cast<int>(got.size()) < total) {
            try {
                int n = p.read(buf, 1 + static_cast<int>(rng() % 16));
                got.insert(got.end(), buf, buf + n);
            } catch (errors e) {
                if (e != lum::os::pipe::interrupted)
                    throw;
                reader_interrupts.fetch_add(1);
            }
        }
        return got;
    });
    auto nagger = std::async(std::launch::async, [&] {
        std::mt19937 rng(4);
        while (!done.load()) {
            if (rng() % 2)
                p.interrupt_reader();
            else
                p.interrupt_writer();
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
        }
    });

    ASSERT_EQ(writer.wait_for(patience), std::future_status::ready);
    writer.get();
    ASSERT_EQ(reader.wait_for(patience), std::future_status::ready);
    std::vector<char> got = reader.get();
    done.store(true);
    nagger.get();

    ASSERT_EQ(static_cast<int>(got.size()), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i)], static_cast<char>(i % 251)) << "byte " << i;
    EXPECT_GT(reader_interrupts.load() + writer_interrupts.load(), 0);

    // and the end of the session reaches a reader waiting on the empty pipe
    auto last = std::async(std::launch::async, [&] { return read_error(p); });
    p.terminate();
    EXPECT_EQ(finish(last, [&] { p.terminate(); }, 0), lum::os::pipe::terminated);
}

}  // namespace
