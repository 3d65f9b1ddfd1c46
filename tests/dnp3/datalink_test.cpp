// The outstation's data link: the master's link services, frames for other
// stations, what it sends, and the keep-alive on ticks.
#include "lum/dnp3/datalink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables.h"

using lum::dnp3::Bytes;
using lum::dnp3::datalink;
using namespace dnp3_test;

TEST(Dnp3Datalink, AnswersTheMastersLinkServices) {
    for (link_row const& r : link_rows()) {
        // Rows are independent, and the checks are EXPECTs tagged with the row name, so one bad
        // row doesn't hide the others.
        link_result const got = run_link_row(r);
        EXPECT_EQ(got.answer, r.answer.empty() ? "" : hex(r.answer)) << r.name;
        EXPECT_EQ(got.up, r.up.empty() ? "" : hex(r.up)) << r.name;
        EXPECT_EQ(got.reset, r.reset) << r.name;
        EXPECT_EQ(got.fcb, r.fcb) << r.name;
        EXPECT_EQ(got.remote, r.remote) << r.name;
        EXPECT_EQ(got.association, r.association) << r.name;
    }
}

TEST(Dnp3Datalink, ReceiveNamesTheAssociationAndKeepsTheRestOfTheInput) {
    recorder rec;
    datalink link(rec.callback(), 3);
    link.setup(outstation, master, 10, 30000, false);
    link.reset(true);
    // Two whole frames in one buffer: receive takes one frame off the front per call and leaves
    // the rest for the caller to pass in again.
    Bytes input = from_hex(from_master(unconf, read_class0) + " " + from_master(status_req));
    // The result is a reference, so it is checked before the next receive call, which may reuse
    // what it refers to.
    auto& first = link.receive(input, "T:10.0.0.9");
    EXPECT_EQ(to_hex(first.data), hex(read_class0));
    EXPECT_EQ(first.src, master);
    EXPECT_EQ(to_hex(input), hex(from_master(status_req)));
    EXPECT_EQ(link.get_association(), lum::dnp3::association("T:10.0.0.9", master));
    EXPECT_TRUE(rec.frames.empty());

    auto& second = link.receive(input, "T:10.0.0.9");
    // A link status request carries no user data, so nothing goes up; the link answers it itself,
    // through the callback and with its own link number, 3.
    EXPECT_TRUE(second.data.empty());
    EXPECT_TRUE(input.empty());
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.links, std::vector<int>{3});
}

TEST(Dnp3Datalink, SendsUnconfirmedUserDataAndHeaderOnlyFrames) {
    recorder rec;
    datalink link(rec.callback(), 2);
    link.setup(outstation, master, 10, 0, false);
    link.transmit(master, from_hex(response_17));
    link.ack(master);
    link.nack(other_master);
    link.send_request_link_status(master);
    // A DNP3 length octet holds at most 255 and counts 5 header octets, which leaves 250 for user
    // data; 251 is the first size that doesn't fit.
    link.transmit(master, from_hex(pattern(251)));  // cannot be framed: nothing goes
    std::vector<std::string> const want = {response_17_frame, ack_to(master),
                                           nack_to(other_master), frame(0x49, master, outstation)};
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(rec.frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(rec.frames[i], hex(want[i])) << i;
    EXPECT_EQ(rec.links, std::vector<int>(want.size(), 2));

    datalink silent(nullptr, 0);  // no callback: sending does nothing
    silent.ack(master);
}

TEST(Dnp3Datalink, SetupAndResetStartOver) {
    recorder rec;
    datalink link(rec.callback(), 0);
    // Before setup the link counts as working, with both addresses 0 and an empty association.
    EXPECT_FALSE(link.is_failed());
    EXPECT_FALSE(link.is_keepalive_active());
    EXPECT_EQ(link.get_local_address(), 0);
    EXPECT_EQ(link.get_remote_address(), 0);
    EXPECT_EQ(link.get_association(), lum::dnp3::association());

    link.setup(outstation, master, 10, 30000, true);
    link.reset(true);
    // RESET LINK STATES makes the next expected FCB 1; the test frame with FCB 1 matches and
    // toggles it to 0.
    Bytes in = from_hex(from_master(rls) + " " + from_master(test_fcb1));
    while (!in.empty())
        link.receive(in, "U:1");
    EXPECT_TRUE(link.is_reset());
    EXPECT_EQ(link.get_expected_fcb(), 0);
    // Stopping marks the link failed and turns the keep-alive off; it takes a reset to clear the
    // failure, and that reset also forgets the master's link reset.
    link.stop();
    EXPECT_TRUE(link.is_failed());
    EXPECT_FALSE(link.is_keepalive_active());
    link.reset(false);
    EXPECT_FALSE(link.is_failed());
    EXPECT_FALSE(link.is_reset());
    EXPECT_EQ(link.get_expected_fcb(), 0);
}

// The keep-alive time becomes a number of ticks, time * rate / 1000. When the countdown runs out
// the link asks for the master's status and counts the same span again; if that runs out too, the
// link fails. So 30000 ms at 10 ticks a second asks at tick 300 and fails at 600.
TEST(Dnp3Datalink, KeepAliveAsksOnceThenFails) {
    struct row {
        char const* name;
        int keepalive_ms;
        int ticks_per_second;
        bool active;
        std::vector<int> frames_before;  // a master frame arrives before these ticks
        int ticks;
        std::vector<int> requests;  // ticks at which REQUEST LINK STATUS went out
        int failed;                 // first tick with the link failed; -1 never
    };
    // A frame that arrives just before tick 250 reloads the countdown to 300, and tick 250 is
    // already the first of those, so the request goes out at 250 + 299 = 549 and the failure comes
    // at 849. At the low end, 50 ms at 10 ticks a second gives 0 ticks and is raised to 1.
    std::vector<row> const rows = {
        {"30 s at 10 ticks a second", 30000, 10, true, {}, 1000, {300}, 600},
        {"a frame before the request starts over", 30000, 10, true, {250}, 1000, {549}, 849},
        {"a frame after the request starts over", 30000, 10, true, {400}, 1200, {300, 699}, 999},
        {"keep-alive time 0 never asks, never fails", 0, 10, true, {}, 2000, {}, -1},
        {"inactive never asks, never fails", 30000, 10, false, {}, 2000, {}, -1},
        {"below one tick counts as one", 50, 10, true, {}, 5, {1}, 2},
        {"a negative time counts as one tick", -5, 10, true, {}, 5, {1}, 2},
        {"1000 ticks a second", 1000, 1000, true, {}, 2100, {1000}, 2000},
        {"rate 0 is kept at 1 a second", 3000, 0, true, {}, 10, {3}, 6},
        {"rate 5000 is kept at 1000 a second", 100, 5000, true, {}, 300, {100}, 200},
    };
    for (row const& r : rows) {
        recorder rec;
        datalink link(rec.callback(), 0);
        link.setup(outstation, master, r.ticks_per_second, r.keepalive_ms, false);
        // The argument turns the keep-alive on or off; inactive, the link never counts down,
        // whatever time setup was given.
        link.reset(r.active);
        std::vector<int> requests;
        int failed = -1;
        for (int t = 1; t <= r.ticks; ++t) {
            for (int f : r.frames_before)
                if (f == t) {
                    Bytes in = from_hex(frame(0x80, outstation, master));  // a master's ACK
                    link.receive(in, "T:1");
                }
            // Counted after the receive above, so that only frames sent by the tick itself are
            // taken for requests.
            std::size_t const sent = rec.frames.size();
            link.tick();
            if (rec.frames.size() > sent) {
                EXPECT_EQ(rec.frames.back(), hex(frame(0x49, master, outstation))) << r.name;
                requests.push_back(t);
            }
            // Keeps the first failing tick only; the link stays failed afterwards and would
            // otherwise overwrite it.
            if (failed < 0 && link.is_failed())
                failed = t;
        }
        EXPECT_EQ(requests, r.requests) << r.name;
        EXPECT_EQ(failed, r.failed) << r.name;
    }
}

TEST(Dnp3Datalink, KeepAliveTimerRestarts) {
    datalink link(nullptr, 0);
    link.setup(outstation, master, 10, 30000, false);
    link.reset(true);
    EXPECT_EQ(link.get_keepalive_countdown(), 300);
    link.tick();
    EXPECT_EQ(link.get_keepalive_countdown(), 299);
    link.reset_keepalive_timer();
    EXPECT_EQ(link.get_keepalive_countdown(), 300);
    link.setup(outstation, master, 10, 99, false);
    link.reset_keepalive_timer();
    // 99 ms at 10 ticks a second is less than one tick, so the countdown is held at 1 rather than
    // 0.
    EXPECT_EQ(link.get_keepalive_countdown(), 1);
}

TEST(Dnp3Datalink, AFrameForAnotherStationStillCountsAsLife) {
    recorder rec;
    datalink link(rec.callback(), 0);
    link.setup(outstation, master, 10, 1000, false);
    link.reset(true);
    // 1000 ms is 10 ticks, so nine ticks leave one to go; without the frame below, the next tick
    // would send the request.
    for (int t = 0; t < 9; ++t)
        link.tick();
    Bytes in = from_hex(from_master(status_req, "", other_outstation, other_master));
    link.receive(in, "T:1");
    EXPECT_EQ(link.get_keepalive_countdown(), 10);
    for (int t = 0; t < 10; ++t)
        link.tick();
    // The keep-alive still asks our own master, not the other station's.
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.frames[0], hex(frame(0x49, master, outstation)));
}
