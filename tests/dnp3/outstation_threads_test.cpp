// Events from other threads: three threads raise events on their own
// analog inputs while the master polls class 1, confirms and ticks.  The
// values carry each thread's sequence, so a lost or doubled event shows.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "master.h"

using namespace dnp3_test;

namespace {

constexpr int threads = 3;  // the fixture's lists keep 100 + 1 events

// The analog input events of a class-1 response (g32v3 under one header
// each): index -> values, in order.  Written from the standard's layout,
// not from our encoders.
void collect(std::string const& response, std::map<int, std::vector<int>>& got, bool& confirm) {
    Bytes b = from_hex(response);
    ASSERT_GE(b.size(), 4u);
    confirm = b[0] & 0x20;
    ASSERT_EQ(b[1], 0x81);
    std::size_t at = 4;
    while (at < b.size()) {
        ASSERT_LE(at + 5 + 11, b.size()) << response;
        ASSERT_EQ(to_hex(Bytes(b.begin() + at, b.begin() + at + 4)), "20 03 17 01");
        int const index = b[at + 4];
        int const value = b[at + 6] | b[at + 7] << 8 | b[at + 8] << 16 | b[at + 9] << 24;
        got[index].push_back(value);
        at += 5 + 11;
    }
}

struct raisers {
    master_fixture& f;
    std::vector<std::atomic<int>> values;  // bound to the points
    std::atomic<long> raised{0};
    std::vector<std::thread> running;

    explicit raisers(master_fixture& fixture) : f(fixture), values(threads) {
        for (auto& v : values) {
            v = 0;
            f.add(std::make_unique<lum::dnp3::analog_input_point<std::atomic<int>>>(f.os, v));
        }
    }
    // Each thread raises `count` events, values 1 to count; `may_raise`
    // holds it back while it answers false.
    template <typename Gate>
    void start(int count, Gate may_raise) {
        for (int t = 0; t < threads; ++t)
            running.emplace_back([this, t, count, may_raise] {
                for (int k = 1; k <= count; ++k) {
                    while (!may_raise())
                        std::this_thread::yield();
                    values[t] = k;
                    f.ai(t).new_event();
                    ++raised;
                }
            });
    }
    void join() {
        for (auto& r : running)
            r.join();
        running.clear();
    }
};

}  // namespace

TEST(Dnp3Threads, EventsFromOtherThreadsAreNeitherLostNorDoubled) {
    master_fixture f(with(1, 1));
    raisers r(f);
    f.persistent();
    f.connect();

    constexpr int per_thread = 300;
    constexpr long allowed_outstanding = 60;  // below the bound of the lists
    std::atomic<long> received{0};
    r.start(per_thread, [&] { return r.raised - received < allowed_outstanding; });

    std::map<int, std::vector<int>> got;
    int seq = 0;
    long const total = long(threads) * per_thread;
    for (int poll = 0; received < total; ++poll) {
        char request[32];
        std::snprintf(request, sizeof request, "%02X 01 3C 02 06", 0xC0 | (seq & 0x0F));
        f.send(request);
        auto const responses = f.responses();
        ASSERT_EQ(responses.size(), 1u);
        bool confirm = false;
        std::size_t before = 0;
        for (auto const& [index, values] : got)
            before += values.size();
        collect(responses[0], got, confirm);
        std::size_t after = 0;
        for (auto const& [index, values] : got)
            after += values.size();
        if (confirm)
            f.confirm(seq & 0x0F, false);
        received += static_cast<long>(after - before);
        if (poll % 7 == 0)  // static data too, read while the owners write
            f.send("C0 01 3C 01 06");
        f.responses();
        f.tick();
        ++seq;
        ASSERT_LT(poll, 1000000) << "the raisers stopped";
    }
    r.join();

    for (int t = 0; t < threads; ++t) {
        std::vector<int> want(per_thread);
        for (int k = 0; k < per_thread; ++k)
            want[k] = k + 1;
        EXPECT_EQ(got[t], want) << "thread " << t;
    }
    EXPECT_TRUE(f.channel(0).get_events().empty());
    EXPECT_EQ(f.problems, std::vector<std::string>{});
}

TEST(Dnp3Threads, BeyondTheBoundTheListKeepsTheLast101) {
    master_fixture f(with(2, 1));
    raisers r(f);
    // Time stamps count the events in the order the outstation took them.
    std::atomic<long> stamp{0};
    f.os.set_wall_clock([&stamp] {
        long const n = ++stamp;
        return lum::dnp3::outstation::wall_time{n / 1000, (n % 1000) * 1000};
    });
    constexpr int per_thread = 150;
    r.start(per_thread, [] { return true; });
    r.join();

    long const total = long(threads) * per_thread;
    for (int c = 0; c < 2; ++c) {
        auto const& events = f.channel(c).get_events();
        ASSERT_EQ(events.size(), 101u) << "channel " << c;
        std::uint64_t expected = total - 100;
        std::map<lum::dnp3::dnp_point const*, int> last;
        for (auto const& e : events) {
            EXPECT_EQ(e.time_stamp, expected++) << "channel " << c;
            // Each thread's events stay in its own order.
            auto const [it, fresh] = last.emplace(&e.point(), e.value);
            if (!fresh) {
                EXPECT_EQ(e.value, it->second + 1);
                it->second = e.value;
            }
        }
        for (auto const& [point, value] : last)
            EXPECT_EQ(value, per_thread) << "each thread's last event is kept";
    }
}
