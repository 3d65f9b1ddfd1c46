// The request table: (points, state, request) -> (responses, control
// calls, clock record, state after).  Requests and responses are
// application fragments written as the standard's bytes, never made by
// our encoders.  Each row runs on a fresh fixture whose channel 0 serves
// master 3 for good (so the events raised before a request stay), with
// link 0 connected and reset.  The tshark test replays the same rows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lum/dnp3/object/header.h"
#include "lum/dnp3/point_bases.h"
#include "master.h"

namespace dnp3_test {

using fixture_step = std::function<void(master_fixture&)>;

// A freezable counter whose value the test sets; counts its clears.
class test_counter : public lum::dnp3::counter_point_base {
public:
    explicit test_counter(lum::dnp3::outstation& o) : counter_point_base(o, true) {}
    int get() override { return value; }
    void clear() override {
        // Counted apart from the value, because a second clear would leave the same 0 and go
        // unnoticed.
        ++clears;
        value = 0;
    }
    int value = 0;
    int clears = 0;
};

// One exchange of a row. An empty response list means the request is met with silence, which
// differs from a null response such as "C2 81 80 00", a fragment with no objects.
struct request_step {
    std::string request;
    std::vector<std::string> responses;
};

// Built by chained calls, each returning the row itself. The chain ends in an lvalue, so push_back
// copies the finished row out of the temporary; a reference taken from the chain would dangle
// after the statement.
struct request_row {
    request_row(int l, std::string n) : line(l), name(std::move(n)) {}

    request_row& with(fixture_step f) { points = std::move(f); return *this; }
    request_row& given(fixture_step f) { state = std::move(f); return *this; }
    // Appends, unlike the other setters, which replace what was there. The order of the send calls
    // is therefore the order of the exchanges, and later ones depend on what earlier ones left in
    // the channel.
    request_row& send(std::string request, std::vector<std::string> responses) {
        steps.push_back({std::move(request), std::move(responses)});
        return *this;
    }
    // Takes the whole list for the row, in call order. A row that leaves this out keeps an empty
    // list, so "refused unasked" is written by omitting it.
    request_row& calls(std::vector<std::string> c) { controls = std::move(c); return *this; }
    request_row& sets_clock(std::vector<std::string> c) { clock = std::move(c); return *this; }
    request_row& then(fixture_step f) { after = std::move(f); return *this; }
    request_row& options(settings s) { config = s; return *this; }
    // Replaces the default master 3 as the sender; prepare copies it into the fixture's master.
    // The broadcast rows use it with 0xFFFD and 0xFFFF.
    request_row& from(unsigned short master_address) { source = master_address; return *this; }
    // The request pairs a function with objects the standard does not
    // (the Parts ask for them); a dissector may complain about it.
    request_row& beyond_standard() { standard = false; return *this; }

    // The row's place in this table. It is not a unique key: rows pushed in a loop share one line
    // and differ only in their name.
    int line;
    std::string name;
    // The steps default to a lambda that does nothing rather than to an empty std::function, since
    // calling an empty one throws std::bad_function_call and prepare calls them unchecked.
    fixture_step points = [](master_fixture&) {};
    fixture_step state = [](master_fixture&) {};
    std::vector<request_step> steps;
    std::vector<std::string> controls;
    std::vector<std::string> clock;
    fixture_step after = [](master_fixture&) {};
    // Not read by prepare, which gets a fixture that already exists; the settings matter when the
    // fixture is made.
    settings config;
    unsigned short source = master_3;
    bool standard = true;
};

// The control callback's calls as the rows write them.
inline std::string describe(master_fixture::control_call const& c) {
    // Rows compare this text exactly, so a change of wording or spacing here breaks the lists
    // given to calls(). For latch_on_100 selected on output 0 it gives "select 0 op 3 tc 0 count 1
    // on 100 off 0".
    return std::string(c.select ? "select " : "operate ") + std::to_string(c.index) + " op " +
           std::to_string(c.block.operation) + " tc " + std::to_string(c.block.trip_close) +
           " count " + std::to_string(c.block.count) + " on " + std::to_string(c.block.on_time) +
           " off " + std::to_string(c.block.off_time);
}

// Sets up the row's fixture: points, the persistent channel, the
// connection, then the row's state.
inline void prepare(master_fixture& f, request_row const& r) {
    // Set before every other step, so that none of them runs with a different address than the
    // row's source.
    f.master.address = r.source;
    // Points come before the state step, which refers to them by index, as in f.bi(5).
    r.points(f);
    // Has to precede the state step: events raised there stay for the row's first request only
    // with the persistent channel in place.
    f.persistent();
    f.connect();
    r.state(f);
    // Called for its effect, with the result dropped, so that fragments from the setup are not
    // taken for answers to the row's first request.
    f.responses();
}

namespace points {
// Two binary inputs (the second on), an analog input at 300, a binary output.
inline void example(master_fixture& f) {
    // Indexes follow the order of adding and count from 0 for each type on its own: the inputs
    // become 0 and 1, while the analog input and the output are both index 0. In the class 0
    // answer 300 appears as 2C 01 00 00, low byte first.
    f.binary_input(false);
    f.binary_input(true);
    f.analog_input(300);
    f.binary_output(false);
}
// With flags these read 01 81 01: bit 0 is online and bit 7 the state, so only the middle point
// carries 81.
inline void three_binary_inputs(master_fixture& f) {
    f.binary_input(false);
    f.binary_input(true);
    f.binary_input(false);
}
// "Fifth" is the index counted from 0, so the last of the six points is on and its events show
// index 05 with flags 81.
inline void six_binary_inputs_fifth_on(master_fixture& f) {
    for (int i = 0; i < 6; ++i)
        f.binary_input(i == 5);
}
// Makes indexes 0 and 1 the valid ones; the refusal rows aim at 2, 7 and FFFFFFFF.
inline void two_binary_outputs(master_fixture& f) {
    f.binary_output(false);
    f.binary_output(false);
}
}  // namespace points

// Milliseconds since 1970, 1250999896491 in decimal, which is where the clock rows get
// "1250999896.491". DNP3 times are six bytes, low byte first.
inline std::uint64_t const t_event = 0x0123456789AB;  // AB 89 67 45 23 01
// Must be kept in step with t_event by hand, because the rows use the number to set the clock and
// these bytes to check or send it.
inline std::string const t_event_bytes = "AB 89 67 45 23 01";
// The 11 bytes of a g12v1 control block: control code 03 (latch on), count 1, on-time 64 00 00 00
// = 100 ms, off-time 0, status 0. The index is not part of it; rows put that in front where the
// qualifier calls for it.
inline std::string const latch_on_100 = "03 01 64 00 00 00 00 00 00 00 00";
// Control code 04 (latch off), count 1, both times 0 and status 0. It differs from latch_on_100 in
// code and on-time, so swapped blocks show up in the recorded calls.
inline std::string const latch_off = "04 01 00 00 00 00 00 00 00 00 00";

// To read the bytes: the first holds the sequence in its low four bits, with C for a whole
// fragment and E when it also asks for confirmation. The function code follows, 81 for a response,
// then two indication bytes, where 80 in the first is DEVICE RESTART. Each object header is group,
// variation, qualifier and range or count.
inline std::vector<request_row> const& request_rows() {
    using lum::dnp3::app_state;
    // Built once, on the first call, and then shared by reference. Rows must not keep results in
    // themselves, as every later user sees the same objects.
    static std::vector<request_row> const rows = [] {
        std::vector<request_row> r;

        // ---- READ
        r.push_back(request_row(__LINE__, "class 0: binary, analog and output static data")
                        .with(points::example)
                        .send("C0 01 3C 01 06",
                              {"C0 81 80 00 01 02 00 00 01 01 81 1E 01 00 00 00 01 2C 01 00 00 "
                               "0A 02 00 00 00 01"})
                        .then([](master_fixture& f) {
                            // Static data asks for no confirmation (C0, not E0), so the channel
                            // has nothing to wait for.
                            EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
                        }));
        // The three states fill bits 0 to 2 of one byte, lowest index first; only point 1 is on,
        // which gives 02. Packed objects carry no flags.
        r.push_back(request_row(__LINE__, "class 0 packed: g1v1 eight to a byte")
                        .with(points::three_binary_inputs)
                        .send("C0 01 01 01 06", {"C0 81 80 00 01 01 00 00 02 02"}));
        // The CONFIRM must repeat sequence 1 of the E1 response. Only then is the event dropped,
        // and the next read of the class gets a null response.
        r.push_back(request_row(__LINE__, "class 1 event asks for confirmation, CONFIRM removes it")
                        .with(points::six_binary_inputs_fifth_on)
                        .given([](master_fixture& f) {
                            // Set before new_event, since the event carries the time at which it
                            // was raised, not the time of the read.
                            f.wall_ms = t_event;
                            f.bi(5).new_event();
                        })
                        .send("C1 01 3C 02 06", {"E1 81 80 00 02 02 17 01 05 81 " + t_event_bytes})
                        .send("C1 00", {})
                        .send("C2 01 3C 02 06", {"C2 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_TRUE(f.channel(0).get_events().empty());
                            EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
                        }));
        // No CONFIRM comes between the two reads. The event goes out again unchanged, with its
        // first time stamp, but under the new sequence number.
        r.push_back(request_row(__LINE__, "class 1 event unconfirmed: sent again with the next read")
                        .with(points::six_binary_inputs_fifth_on)
                        .given([](master_fixture& f) {
                            f.wall_ms = t_event;
                            f.bi(5).new_event();
                        })
                        .send("C1 01 3C 02 06", {"E1 81 80 00 02 02 17 01 05 81 " + t_event_bytes})
                        .send("C2 01 3C 02 06", {"E2 81 80 00 02 02 17 01 05 81 " + t_event_bytes})
                        .then([](master_fixture& f) {
                            ASSERT_EQ(f.channel(0).get_events().size(), 1u);
                            // Sent events stay queued until confirmed; the flag only records that
                            // a response has carried them.
                            EXPECT_TRUE(f.channel(0).get_events().front().sent);
                            EXPECT_EQ(f.channel(0).get_state(), app_state::wait_sol_confirm);
                            // The sequence of the latest response; a confirmation of the first
                            // one, 1, is no longer the awaited one.
                            EXPECT_EQ(f.channel(0).get_expected_confirm(), 2);
                        }));
        // The second read returns the events in the order its headers ask for them, not by age:
        // point 2 (class 1, 3000 ms), then point 1, then point 0. The class 3 event was already
        // sent under E3 without a CONFIRM, so it appears again, and the one CONFIRM then clears
        // all three.
        r.push_back(request_row(__LINE__, "classes 1 to 3 in one READ, each class its events")
                        .with(points::three_binary_inputs)
                        .given([](master_fixture& f) {
                            for (int i = 0; i < 3; ++i) {
                                // Points 0, 1 and 2 get classes 3, 2 and 1, the reverse of the
                                // order in time, so that sorting by class and sorting by time give
                                // different answers.
                                f.bi(i).assign_class(3 - i);
                                f.wall_ms = 1000 * (i + 1);
                                f.bi(i).new_event();
                            }
                        })
                        .send("C3 01 3C 04 06", {"E3 81 80 00 02 02 17 01 00 01 E8 03 00 00 00 00"})
                        .send("C4 01 3C 02 06 3C 03 06 3C 04 06",
                              {"E4 81 80 00 02 02 17 01 02 01 B8 0B 00 00 00 00 02 02 17 01 01 81 "
                               "D0 07 00 00 00 00 02 02 17 01 00 01 E8 03 00 00 00 00"})
                        .send("C4 00", {})
                        .then([](master_fixture& f) {
                            EXPECT_TRUE(f.channel(0).get_events().empty());
                        }));
        // Variation 0 leaves the choice to the outstation, which answers with the flagged
        // variation 2.
        r.push_back(request_row(__LINE__, "g1v0 all objects: g1v2 range 0 to 2")
                        .with(points::three_binary_inputs)
                        .send("C2 01 01 00 06", {"C2 81 80 00 01 02 00 00 02 01 81 01"}));
        // The stop index is clipped to the last point and the response header states the clipped
        // range, 01 to 02, so the header agrees with the two flag bytes behind it.
        r.push_back(request_row(__LINE__, "g1v2 start 1 stop 9: points 1 and 2 only")
                        .with(points::three_binary_inputs)
                        .send("C3 01 01 02 00 01 09", {"C3 81 80 00 01 02 00 01 02 81 01"}));
        // Start 3 is the first index past the three points. Nothing is left after clipping, and
        // that is a null response, not a PARAMETER ERROR.
        r.push_back(request_row(__LINE__, "g1v2 start beyond the points: no header")
                        .with(points::three_binary_inputs)
                        .send("C3 01 01 02 00 03 09", {"C3 81 80 00"}));
        // The analog event lies between the two binary ones in the queue, yet it neither splits
        // the header nor counts in it: count 2, indexes 1 and 3. Point 3 is off, so its flags are
        // 01.
        r.push_back(request_row(__LINE__, "g2v0: the binary input events under one header")
                        .with([](master_fixture& f) {
                            f.binary_input(false);
                            f.binary_input(true);
                            f.analog_input(7);
                            f.binary_input(false);
                            f.binary_input(false);
                        })
                        .given([](master_fixture& f) {
                            f.wall_ms = 1000;
                            f.bi(1).new_event();
                            f.wall_ms = 2000;
                            f.ai(0).new_event();
                            f.wall_ms = 3000;
                            f.bi(3).new_event();
                        })
                        .send("C4 01 02 00 06", {"E4 81 80 00 02 02 17 02 01 81 E8 03 00 00 00 00 "
                                                 "03 01 B8 0B 00 00 00 00"})
                        .then([](master_fixture& f) {
                            auto const& e = f.channel(0).get_events();
                            ASSERT_EQ(e.size(), 3u);
                            EXPECT_TRUE(e.front().sent);
                            // An event passed over by the request must stay unsent, or the
                            // confirmation of this response would remove it unseen.
                            EXPECT_FALSE(std::next(e.begin())->sent) << "the analog event";
                            EXPECT_TRUE(e.back().sent);
                        }));
        // Qualifier 07 turns the 2 into a limit. The oldest two events go out, and the third stays
        // queued for a later read.
        r.push_back(request_row(__LINE__, "g2v0 count 2: at most two events")
                        .with(points::three_binary_inputs)
                        .given([](master_fixture& f) {
                            for (int i = 0; i < 3; ++i) {
                                f.wall_ms = 1000 * (i + 1);
                                f.bi(i).new_event();
                            }
                        })
                        .send("C1 01 02 00 07 02", {"E1 81 80 00 02 02 17 02 00 01 E8 03 00 00 00 "
                                                    "00 01 81 D0 07 00 00 00 00"})
                        .then([](master_fixture& f) {
                            auto const& e = f.channel(0).get_events();
                            ASSERT_EQ(e.size(), 3u);
                            EXPECT_FALSE(e.back().sent);
                        }));
        // Variation 1 has no time, so each object is just index and flags, and the row has no need
        // to set the clock.
        r.push_back(request_row(__LINE__, "g2v1: the requested variation")
                        .with(points::three_binary_inputs)
                        .given([](master_fixture& f) { f.bi(1).new_event(); })
                        .send("C1 01 02 01 06", {"E1 81 80 00 02 01 17 01 01 81"}));
        // The analog input exists, so the lack of a header comes from the variation alone. It
        // raises no error indication.
        r.push_back(request_row(__LINE__, "g30v6 cannot be written: no header")
                        .with([](master_fixture& f) { f.analog_input(300); })
                        .send("C7 01 1E 06 06", {"C7 81 80 00"}));
        // 300.0 as a float is 0x43960000, sent low byte first as 00 00 96 43 after the flag byte
        // 01.
        r.push_back(request_row(__LINE__, "g30v5: flag and single-precision float")
                        .with([](master_fixture& f) { f.analog_input(300); })
                        .send("C7 01 1E 05 06", {"C7 81 80 00 1E 05 00 00 00 01 00 00 96 43"}));
        // An event that no response could carry must not be marked as sent; it remains for a read
        // that asks for a variation the outstation can write.
        r.push_back(request_row(__LINE__, "g32v7 cannot be written: no header, events unsent")
                        .with([](master_fixture& f) { f.analog_input(300); })
                        .given([](master_fixture& f) { f.ai(0).new_event(); })
                        .send("C8 01 20 07 06", {"C8 81 80 00"})
                        .then([](master_fixture& f) {
                            ASSERT_EQ(f.channel(0).get_events().size(), 1u);
                            EXPECT_FALSE(f.channel(0).get_events().front().sent);
                            EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
                        }));
        // Of indexes 0, 5 and 1 the middle one is dropped; the others keep the order of the
        // request. The count has to drop to 02 as well, or the master would read past the end of
        // the objects.
        r.push_back(request_row(__LINE__, "indexes beyond the points are dropped, count lowered")
                        .with(points::three_binary_inputs)
                        .send("C9 01 01 02 17 03 00 05 01", {"C9 81 80 00 01 02 17 02 00 01 01 81"}));
        r.push_back(request_row(__LINE__, "only indexes beyond the points: no header")
                        .with(points::three_binary_inputs)
                        .send("C9 01 01 02 17 01 07", {"C9 81 80 00"}));
        // The request uses qualifier 28, with a two-byte count and two-byte indexes. The answer
        // uses 27: the indexes keep their width while the count shrinks to one byte.
        r.push_back(request_row(__LINE__, "two-byte indexes answered in their width")
                        .with(points::three_binary_inputs)
                        .send("CA 01 01 02 28 02 00 02 00 09 00", {"CA 81 80 00 01 02 27 01 02 00 01"}));
        // States cannot share a byte when each object has its own index in front, so point 1
        // becomes index 01, value 01.
        r.push_back(request_row(__LINE__, "packed variation by index: a byte per object")
                        .with(points::three_binary_inputs)
                        .send("CB 01 01 01 17 01 01", {"CB 81 80 00 01 01 17 01 01 01"}));
        // 1700000000250 is 0x018BCFE568FA, hence FA 68 E5 CF 8B 01.
        r.push_back(request_row(__LINE__, "g50v0: the time as g50v1 qualifier 0x07")
                        .given([](master_fixture& f) { f.wall_ms = 1700000000250; })
                        .send("CC 01 32 00 07 01", {"CC 81 80 00 32 01 07 01 FA 68 E5 CF 8B 01"}));
        // The offset is in minutes and the wall clock runs ahead of UTC by it: 60 minutes are
        // 3600000 ms, and 0x018BCFE568FA less that is 0x018BCFAE7A7A.
        r.push_back(request_row(__LINE__, "g50v1 with the offset: stamps on the UTC base")
                        .given([](master_fixture& f) {
                            f.wall_ms = 1700000000250;
                            f.os.set_timezone_offset(60);
                        })
                        .send("CC 01 32 01 06", {"CC 81 80 00 32 01 07 01 7A 7A AE CF 8B 01"}));
        // Qualifier 05 is not accepted as a header. The second indication byte becomes 04 and no
        // objects are returned.
        r.push_back(request_row(__LINE__, "an invalid object header: PARAMETER ERROR")
                        .with(points::three_binary_inputs)
                        .send("C1 01 01 02 05", {"C1 81 80 04"}));
        // The first header is valid and selects an event, but the error in the second discards the
        // whole answer. The event must not be marked, as the master never received it.
        r.push_back(request_row(__LINE__, "PARAMETER ERROR after events: they stay unsent")
                        .with(points::three_binary_inputs)
                        .given([](master_fixture& f) { f.bi(0).new_event(); })
                        .send("C1 01 3C 02 06 01 02 05", {"C1 81 80 04"})
                        .then([](master_fixture& f) {
                            EXPECT_FALSE(f.channel(0).get_events().front().sent);
                            EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
                        }));

        // ---- WRITE
        r.push_back(request_row(__LINE__, "g80v1 index 7 clears DEVICE RESTART")
                        .send("C5 02 50 01 00 07 07 00", {"C5 81 00 00"})
                        .send("C6 01 3C 01 06", {"C6 81 00 00"})
                        .then([](master_fixture& f) { EXPECT_EQ(f.channel(0).get_iin(), 0); }));
        // Writing FF would set the bit if the value counted; the write to index 7 alone clears it.
        r.push_back(request_row(__LINE__, "g80v1 clears whatever the byte says")
                        .send("C5 02 50 01 00 07 07 FF", {"C5 81 00 00"})
                        .then([](master_fixture& f) { EXPECT_EQ(f.channel(0).get_iin(), 0); }));
        // The 04 belongs to this one response. Afterwards the channel holds only 0x80, so DEVICE
        // RESTART is still set and the error is not.
        r.push_back(request_row(__LINE__, "g80v1 other than index 7: PARAMETER ERROR")
                        .send("C5 02 50 01 00 00 07 00", {"C5 81 80 04"})
                        .then([](master_fixture& f) { EXPECT_EQ(f.channel(0).get_iin(), 0x80); }));
        // The master writes UTC and the clock is set to local time, so the offset is added: 60
        // gives 1251003496 seconds and -300 gives 1250981896. The .491 is untouched, the offset
        // being whole minutes.
        for (int offset : {0, 60, -300}) {
            std::string const name = "g50v1 sets the clock, offset " + std::to_string(offset);
            std::string const seconds = std::to_string(1250999896 + offset * 60);
            // The lambda captures offset by value because it runs long after the loop variable is
            // gone.
            r.push_back(request_row(__LINE__, name)
                            .given([offset](master_fixture& f) { f.os.set_timezone_offset(offset); })
                            .send("C6 02 32 01 07 01 " + t_event_bytes, {"C6 81 80 00"})
                            .sets_clock({seconds + ".491"}));
        }
        // E8 03 is 1000, low byte first. Nothing else changes, and the clock record stays empty.
        r.push_back(request_row(__LINE__, "g51v1 stores the CTO")
                        .send("C7 02 33 01 07 01 E8 03 00 00 00 00", {"C7 81 80 00"})
                        .then([](master_fixture& f) { EXPECT_EQ(f.os.get_cto(), 1000u); }));
        // The analog input exists, so it is the function that is turned down, not the index.
        r.push_back(request_row(__LINE__, "g30v1 is not written: PARAMETER ERROR")
                        .with([](master_fixture& f) { f.analog_input(300); })
                        .send("C8 02 1E 01 06", {"C8 81 80 04"}));
        // Silence does not mean the request was ignored: the clock is set just as it is for master
        // 3.
        r.push_back(request_row(__LINE__, "a WRITE from a broadcast source is not answered")
                        .from(0xFFFD)
                        .send("C6 02 32 01 07 01 " + t_event_bytes, {})
                        .sets_clock({"1250999896.491"}));

        // ---- SELECT and OPERATE
        r.push_back(request_row(__LINE__, "SELECT accepted: the request echoed")
                        .with(points::two_binary_outputs)
                        .send("C9 03 0C 01 17 01 00 " + latch_on_100,
                              {"C9 81 80 00 0C 01 17 01 00 " + latch_on_100})
                        .calls({"select 0 op 3 tc 0 count 1 on 100 off 0"}));
        // With a range the blocks carry no index; the first belongs to the start index and the
        // rest count up from it. The callback is called for each block in that order.
        r.push_back(request_row(__LINE__, "OPERATE by range: one call per output")
                        .with(points::two_binary_outputs)
                        .send("C1 04 0C 01 00 00 01 " + latch_on_100 + " " + latch_off,
                              {"C1 81 80 00 0C 01 00 00 01 " + latch_on_100 + " " + latch_off})
                        .calls({"operate 0 op 3 tc 0 count 1 on 100 off 0",
                                "operate 1 op 4 tc 0 count 1 on 0 off 0"}));
        // The callback is asked, as the recorded call shows, and its false answer leaves the
        // control out of the echo. No error indication is set.
        r.push_back(request_row(__LINE__, "OPERATE refused by the callback: null response")
                        .with(points::two_binary_outputs)
                        .given([](master_fixture& f) { f.control_answers = {false}; })
                        .send("CA 04 0C 01 17 01 01 " + latch_off, {"CA 81 80 00"})
                        .calls({"operate 1 op 4 tc 0 count 1 on 0 off 0"}));
        // The index is checked before the callback is reached, so no call is recorded, unlike in
        // the row before.
        r.push_back(request_row(__LINE__, "OPERATE on index 7 of two outputs: refused unasked")
                        .with(points::two_binary_outputs)
                        .send("CA 04 0C 01 17 01 07 " + latch_on_100, {"CA 81 80 00"}));
        // Both blocks are present and whole, so the refusal rests on the range 2 to 3 alone.
        r.push_back(request_row(__LINE__, "OPERATE on a range starting beyond the outputs")
                        .with(points::two_binary_outputs)
                        .send("CA 04 0C 01 00 02 03 " + latch_on_100 + " " + latch_on_100,
                              {"CA 81 80 00"}));
        // No points are added. A count without indexes starts at output 0, which does not exist
        // here either.
        r.push_back(request_row(__LINE__, "OPERATE by count with no outputs: refused unasked")
                        .send("CA 04 0C 01 07 01 " + latch_on_100, {"CA 81 80 00"}));
        // Qualifier 39 has four bytes for the count and four for each index; the echo keeps both
        // widths.
        r.push_back(request_row(__LINE__, "four-byte index 1: accepted")
                        .with(points::two_binary_outputs)
                        .send("C2 04 0C 01 39 01 00 00 00 01 00 00 00 " + latch_on_100,
                              {"C2 81 80 00 0C 01 39 01 00 00 00 01 00 00 00 " + latch_on_100})
                        .calls({"operate 1 op 3 tc 0 count 1 on 100 off 0"}));
        // As a signed 32-bit number this is -1, which would pass a check against the upper bound
        // only.
        r.push_back(request_row(__LINE__, "four-byte index FFFFFFFF (negative): refused")
                        .with(points::two_binary_outputs)
                        .send("C2 04 0C 01 39 01 00 00 00 FF FF FF FF " + latch_on_100,
                              {"C2 81 80 00"}));
        // The outputs exist and the request is well formed, so the refusal comes from the absent
        // callback.
        r.push_back(request_row(__LINE__, "no control callback: refused")
                        .options([] {
                            settings s;
                            s.with_control = false;
                            return s;
                        }())
                        .with(points::two_binary_outputs)
                        .send("C3 03 0C 01 17 01 00 " + latch_on_100, {"C3 81 80 00"}));
        // The g60v1 header does nothing in a SELECT but still appears in the echo, which repeats
        // the request's objects as they came.
        r.push_back(request_row(__LINE__, "headers other than g12v1 are passed over")
                        .with(points::two_binary_outputs)
                        .send("C4 03 3C 01 06 0C 01 17 01 00 " + latch_on_100,
                              {"C4 81 80 00 3C 01 06 0C 01 17 01 00 " + latch_on_100})
                        .calls({"select 0 op 3 tc 0 count 1 on 100 off 0"}));

        // ---- freeze, unsolicited enabling, class assignment, the rest
        auto with_counter = [](master_fixture& f) {
            // 70000 is 0x11170, more than 16 bits hold, so a frozen value cut to 16 bits would
            // show.
            f.analog_input(300);
            f.add(std::make_unique<test_counter>(f.os)).value = 70000;
        };
        auto frozen = [](master_fixture& f) {
            auto& c = static_cast<test_counter&>(f.point(lum::dnp3::point_types::counter, 0));
            // The value must be copied before the clear; in the other order the frozen value would
            // be 0.
            EXPECT_EQ(c.get_frozen_value(), 70000);
            EXPECT_EQ(c.clears, 1);
            EXPECT_EQ(c.value, 0);
            auto& ai = static_cast<lum::dnp3::analog_input_point_base&>(f.ai(0));
            // The request names only counters, g20, yet the analog input is frozen with them.
            EXPECT_EQ(ai.get_frozen_value(), 300);
            // Whole seconds: 1700000000250 ms loses its 250.
            EXPECT_EQ(f.os.get_last_freeze(), 1700000000u);
        };
        r.push_back(request_row(__LINE__, "FREEZE AND CLEAR: null response")
                        .with(with_counter)
                        .given([](master_fixture& f) { f.wall_ms = 1700000000250; })
                        .send("C5 09 14 00 06", {"C5 81 80 00"})
                        .then(frozen));
        // Same effects as the row before, checked by the same lambda; only the response is
        // suppressed.
        r.push_back(request_row(__LINE__, "FREEZE AND CLEAR NO ACK: silent")
                        .with(with_counter)
                        .given([](master_fixture& f) { f.wall_ms = 1700000000250; })
                        .send("C6 0A 14 00 06", {})
                        .then(frozen));
        // Function 07 freezes without clearing. The time ends in 00 where the clock stood at FA,
        // because the freeze is kept in seconds: 0x018BCFE56800 is 1700000000000 ms.
        r.push_back(request_row(__LINE__, "frozen counter with time after IMMEDIATE FREEZE")
                        .with(with_counter)
                        .given([](master_fixture& f) { f.wall_ms = 1700000000250; })
                        .send("C7 07 14 00 06", {"C7 81 80 00"})
                        .send("C8 01 15 05 06",
                              {"C8 81 80 00 15 05 00 00 00 01 70 11 01 00 00 68 E5 CF 8B 01"}));
        // In g60 the variation is one more than the class, so variation 3 means class 2; classes 1
        // and 3 are checked against an off-by-one.
        r.push_back(request_row(__LINE__, "ENABLE UNSOLICITED for class 2")
                        .send("CB 14 3C 03 06", {"CB 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_FALSE(f.os.is_class_unsolicited(1));
                            EXPECT_TRUE(f.os.is_class_unsolicited(2));
                            EXPECT_FALSE(f.os.is_class_unsolicited(3));
                        }));
        // All four points start enabled, so points 0 and 3 show that both ends of the range are
        // exact.
        r.push_back(request_row(__LINE__, "DISABLE UNSOLICITED for points 1 to 2")
                        .beyond_standard()
                        .with([](master_fixture& f) {
                            for (int i = 0; i < 4; ++i)
                                f.binary_input();
                        })
                        .given([](master_fixture& f) { f.os.set_unsolicited_default_state(true); })
                        .send("C4 15 01 00 00 01 02", {"C4 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_TRUE(f.bi(0).is_unsolicit_enabled());
                            EXPECT_FALSE(f.bi(1).is_unsolicit_enabled());
                            EXPECT_FALSE(f.bi(2).is_unsolicit_enabled());
                            EXPECT_TRUE(f.bi(3).is_unsolicit_enabled());
                        }));
        // The second request fails at its header and must leave the result of the first in place.
        r.push_back(request_row(__LINE__, "ENABLE UNSOLICITED by index; an invalid header")
                        .beyond_standard()
                        .with(points::three_binary_inputs)
                        .send("C4 14 01 00 17 02 00 02", {"C4 81 80 00"})
                        .send("C5 14 01 00 03", {"C5 81 80 04"})
                        .then([](master_fixture& f) {
                            EXPECT_TRUE(f.bi(0).is_unsolicit_enabled());
                            EXPECT_FALSE(f.bi(1).is_unsolicit_enabled());
                            EXPECT_TRUE(f.bi(2).is_unsolicit_enabled());
                        }));
        // The g60 header sets the class, here 2, for the point headers after it. The binary input
        // is not named and keeps its class 1.
        r.push_back(request_row(__LINE__, "ASSIGN CLASS 2 to every analog input")
                        .with([](master_fixture& f) {
                            f.analog_input();
                            f.analog_input();
                            f.binary_input();
                        })
                        .send("CC 16 3C 03 06 1E 00 06", {"CC 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_EQ(f.ai(0).get_class(), 2);
                            EXPECT_EQ(f.ai(1).get_class(), 2);
                            EXPECT_EQ(f.bi(0).get_class(), 1);
                        }));
        // The headers after g60v0 are passed over without an error, even the later g60v1 that
        // would give the output class 0. Only the analog input changes.
        r.push_back(request_row(__LINE__, "ASSIGN CLASS ends at g60v0")
                        .with([](master_fixture& f) {
                            f.analog_input();
                            f.binary_input();
                            f.binary_output();
                        })
                        .send("C3 16 3C 04 06 1E 00 06 3C 00 06 01 00 06 3C 01 06 0A 00 06",
                              {"C3 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_EQ(f.ai(0).get_class(), 3);
                            EXPECT_EQ(f.bi(0).get_class(), 1);
                            EXPECT_EQ(f.bo(0).get_class(), 1);
                        }));
        // Variation 1 stands for class 0; point 1 shows that only the listed index is changed.
        r.push_back(request_row(__LINE__, "ASSIGN CLASS 0 by index")
                        .with(points::three_binary_inputs)
                        .send("C3 16 3C 01 06 01 00 17 01 02", {"C3 81 80 00"})
                        .then([](master_fixture& f) {
                            EXPECT_EQ(f.bi(1).get_class(), 1);
                            EXPECT_EQ(f.bi(2).get_class(), 0);
                        }));
        // The control block is valid, and still no call is recorded: the function is turned down
        // before its objects are acted on.
        r.push_back(request_row(__LINE__, "DIRECT OPERATE: FUNCTION UNKNOWN")
                        .with(points::two_binary_outputs)
                        .send("CD 05 0C 01 17 01 00 " + latch_on_100, {"CD 81 80 01"}));
        // An error response is held back just like a normal one.
        r.push_back(request_row(__LINE__, "an unknown function from a broadcast source: silent")
                        .from(0xFFFF)
                        .send("CD 0D", {}));

        // ---- requests shorter than their objects announce
        r.push_back(request_row(__LINE__, "READ of count 3 with one index: no response")
                        .with(points::three_binary_inputs)
                        .send("C1 01 01 02 17 03 00", {})
                        .send("C2 01 3C 01 06", {"C2 81 80 00 01 02 00 00 02 01 81 01"}));
        // Objects are applied as they are parsed and not rolled back, so the first time stands
        // although the second has 3 of its 6 bytes. The READ afterwards shows that the channel
        // still answers.
        r.push_back(request_row(__LINE__, "a WRITE whose second time is cut: the first stays set")
                        .send("C3 02 32 01 07 01 " + t_event_bytes + " 32 01 07 01 AB 89 67", {})
                        .sets_clock({"1250999896.491"})
                        .send("C4 01 3C 01 06", {"C4 81 80 00"}));
        // The event was already picked for the response when the cut turned up. Since nothing is
        // sent, it must stay unmarked and the channel must not wait for a CONFIRM.
        r.push_back(request_row(__LINE__, "a cut READ after events: they stay unsent")
                        .with(points::three_binary_inputs)
                        .given([](master_fixture& f) { f.bi(1).new_event(); })
                        .send("C1 01 3C 02 06 01 02 17 02 00", {})
                        .then([](master_fixture& f) {
                            EXPECT_FALSE(f.channel(0).get_events().front().sent);
                            EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
                        }));
        // The second block has 3 of its 11 bytes. Output 0 has been operated by then, so the
        // master gets no answer although a control took effect.
        r.push_back(request_row(__LINE__, "a cut control: operated up to the cut, no echo")
                        .with(points::two_binary_outputs)
                        .send("C5 04 0C 01 17 02 00 " + latch_on_100 + " 01 04 01 00", {})
                        .calls({"operate 0 op 3 tc 0 count 1 on 100 off 0"}));
        return r;
    }();
    return rows;
}

}  // namespace dnp3_test
