// The outstation's points: the objects each type writes for every group
// and variation, events that carry their own value, flags and time, the
// registration indexes, freezing, and the control relay output block.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lum/dnp3/bound_points.h"
#include "lum/dnp3/crob_parameters.h"
#include "lum/dnp3/event.h"
#include "lum/dnp3/outstation.h"
#include "lum/dnp3/point_bases.h"
#include "wire.h"

using lum::dnp3::Bytes;
using lum::dnp3::group_classes;
using lum::dnp3::outstation;
using lum::dnp3::point_types;
using namespace dnp3_test;

namespace {

// A point of any base whose value and flags the test sets.
template <typename Base>
class test_point : public Base {
public:
    // Extra arguments go to the base by value, after the outstation. The four aliases below pass
    // none, so each point is built from the outstation alone.
    template <typename... A>
    explicit test_point(outstation& o, A... a) : Base(o, a...) {}
    // The base depends on the template parameter, so flags_ has to be reached through this-> for
    // the name to be looked up in it.
    void set_flags(unsigned char f) { this->flags_ = f; }
    int get() override { return value; }
    int value = 0;
};

using binary_input = test_point<lum::dnp3::binary_input_point_base>;
using analog_input = test_point<lum::dnp3::analog_input_point_base>;
using binary_output = test_point<lum::dnp3::binary_output_point_base>;
using analog_output = test_point<lum::dnp3::analog_output_point_base>;

// Written out instead of using test_point because it also overrides clear(), counting the calls so
// that a test can tell a freeze that clears from one that does not.
class counter : public lum::dnp3::counter_point_base {
public:
    counter(outstation& o, bool freezable) : counter_point_base(o, freezable) {}
    void set_flags(unsigned char f) { flags_ = f; }
    int get() override { return value; }
    void clear() override { ++clears; }
    int value = 0;
    int clears = 0;
};

// All five types on one outstation whose clock the test sets.
struct points {
    // Must stay the first member. The points below take a reference to it in their constructors,
    // and members are destroyed in reverse order, so the outstation outlives them.
    outstation os;
    // The clock callback reads this on each call, so a test moves time by plain assignment.
    std::int64_t wall_ms = 0;
    binary_input bi{os};
    analog_input ai{os};
    binary_output bo{os};
    analog_output ao{os};
    counter ctr{os, true};

    // The clock captures this, so the object must stay where it was built; a copied or moved one
    // would leave the callback reading the old object's wall_ms.
    points() {
        os.set_wall_clock([this] {
            // Splits milliseconds into seconds and microseconds: 1700000000500 becomes 1700000000
            // s and 500000 us.
            return outstation::wall_time{wall_ms / 1000, long(wall_ms % 1000) * 1000};
        });
    }
    lum::dnp3::dnp_point& of(point_types t) {
        switch (t) {
        case point_types::binary_input: return bi;
        case point_types::analog_input: return ai;
        case point_types::binary_output: return bo;
        case point_types::analog_output: return ao;
        // The counter takes the default branch, so a type without a case of its own would get the
        // counter too.
        default: return ctr;
        }
    }
    // Every point gets the value and flags.
    void set(int value, unsigned char flags) {
        bi.value = ai.value = bo.value = ao.value = ctr.value = value;
        bi.set_flags(flags);
        ai.set_flags(flags);
        bo.set_flags(flags);
        ao.set_flags(flags);
        ctr.set_flags(flags);
    }
    // WRITE g51v1 of the CTO time, as a master sends it.
    void write_cto(std::uint64_t ms) {
        // Group 0x33 is 51, followed by variation 1, qualifier 07 and a count of 1; the 48-bit
        // time is appended behind it. The header is decoded first and the same buffer then goes to
        // write_decoder, as in a real request.
        Bytes request = from_hex("33 01 07 01");
        lum::dnp3::appendUINT48(request, ms);
        lum::dnp3::object::header h;
        h.decode(request);
        Bytes unused;
        // A fatal assertion needs a function returning void, which is why this helper returns
        // nothing. On failure it leaves this helper, not the calling test.
        ASSERT_TRUE(os.write_decoder(h, request, unused));
    }
};

constexpr auto BI = point_types::binary_input;
constexpr auto AI = point_types::analog_input;
constexpr auto BO = point_types::binary_output;
constexpr auto AO = point_types::analog_output;
constexpr auto CTR = point_types::counter;

// The time of freeze the rows expect: frozen at 1 700 000 000.5 s, whole
// seconds kept, times 1000.
constexpr std::int64_t freeze_at_ms = 1700000000500;
// 1700000000 s times 1000 is 0x018BCFE56800, written as six bytes with the lowest first. The half
// second is gone; with it kept, the first two bytes would differ.
std::string const freeze_time = "00 68 E5 CF 8B 01";

// One encoding to check. The line member holds __LINE__, so a failure message leads straight to
// the table row. An empty object also means that encode() must return 0.
struct static_row {
    int line;
    point_types type;
    int group, variation, value;
    unsigned char flags;
    std::string object;  // hex; empty: nothing written
};

// Frozen groups (21, 31) are frozen at `value`, then the value changes.
std::vector<static_row> const static_rows = {
    {__LINE__, BI, 1, 2, 1, 0x01, "81"},
    {__LINE__, BI, 1, 2, 0, 0x01, "01"},
    {__LINE__, BI, 1, 2, 0, 0x83, "03"},
    {__LINE__, BI, 1, 2, 7, 0x02, "82"},
    {__LINE__, BI, 1, 3, 1, 0x01, ""},
    {__LINE__, BI, 10, 2, 1, 0x01, ""},
    {__LINE__, BO, 10, 2, 1, 0x01, "81"},
    {__LINE__, BO, 10, 2, 0, 0x01, "01"},
    {__LINE__, BO, 10, 3, 1, 0x01, ""},
    {__LINE__, BO, 1, 2, 1, 0x01, ""},
    {__LINE__, AI, 30, 1, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AI, 30, 2, -2, 0x01, "01 FE FF"},
    {__LINE__, AI, 30, 2, 70000, 0x03, "03 70 11"},
    {__LINE__, AI, 30, 3, 300, 0x01, "2C 01 00 00"},
    {__LINE__, AI, 30, 4, -2, 0x01, "FE FF"},
    // single-precision float with flag
    {__LINE__, AI, 30, 5, 300, 0x01, "01 00 00 96 43"},
    {__LINE__, AI, 30, 5, -2, 0x01, "01 00 00 00 C0"},
    {__LINE__, AI, 30, 6, 300, 0x01, ""},
    {__LINE__, AI, 31, 1, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AI, 31, 2, 300, 0x01, "01 2C 01"},
    {__LINE__, AI, 31, 3, 300, 0x01, "01 2C 01 00 00 " + freeze_time},
    {__LINE__, AI, 31, 4, 300, 0x01, "01 2C 01 " + freeze_time},
    {__LINE__, AI, 31, 5, 300, 0x01, "2C 01 00 00"},
    {__LINE__, AI, 31, 6, 300, 0x01, ""},
    {__LINE__, AI, 32, 1, 300, 0x01, ""},
    {__LINE__, AO, 40, 1, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AO, 40, 2, -2, 0x01, "01 FE FF"},
    {__LINE__, AO, 40, 3, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AO, 40, 4, 300, 0x01, ""},
    {__LINE__, CTR, 20, 1, 70000, 0x01, "01 70 11 01 00"},
    {__LINE__, CTR, 20, 1, -1, 0x01, "01 FF FF FF FF"},
    {__LINE__, CTR, 20, 2, 70000, 0x01, "01 70 11"},
    {__LINE__, CTR, 20, 5, 70000, 0x01, "70 11 01 00"},
    {__LINE__, CTR, 20, 6, 70000, 0x01, "70 11"},
    {__LINE__, CTR, 20, 3, 70000, 0x01, ""},
    {__LINE__, CTR, 21, 1, 70000, 0x01, "01 70 11 01 00"},
    {__LINE__, CTR, 21, 2, 70000, 0x01, "01 70 11"},
    {__LINE__, CTR, 21, 5, 70000, 0x01, "01 70 11 01 00 " + freeze_time},
    {__LINE__, CTR, 21, 6, 70000, 0x01, "01 70 11 " + freeze_time},
    {__LINE__, CTR, 21, 3, 70000, 0x01, ""},
    {__LINE__, CTR, 22, 1, 70000, 0x01, ""},
};

// Events are raised at `value` and time t, then value and clock change.
std::uint64_t const t = 0x0123456789AB;
// The 48 bits of t, lowest byte first. All six bytes differ, so a swapped or dropped byte shows.
std::string const t_bytes = "AB 89 67 45 23 01";

// Has the same columns as static_row, but value and flags are those at the moment the event is set
// up, not at the moment it is encoded.
struct event_row {
    int line;
    point_types type;
    int group, variation, value;
    unsigned char flags;
    std::string object;
};

// In the binary rows the top bit of the flag byte is the state and comes from the value: flags
// 0x83 with value 0 give 03, flags 0x01 with value 1 give 81. The 16-bit counter rows keep the low
// half: 70000 is 0x11170, so 70 11 goes out.
std::vector<event_row> const event_rows = {
    {__LINE__, BI, 2, 1, 1, 0x01, "81"},
    {__LINE__, BI, 2, 1, 0, 0x83, "03"},
    {__LINE__, BI, 2, 2, 1, 0x01, "81 " + t_bytes},
    {__LINE__, BI, 2, 4, 1, 0x01, ""},
    {__LINE__, BI, 11, 1, 1, 0x01, ""},
    {__LINE__, BO, 11, 1, 1, 0x01, "81"},
    {__LINE__, BO, 11, 2, 0, 0x01, "01 " + t_bytes},
    {__LINE__, BO, 11, 3, 1, 0x01, ""},
    {__LINE__, AI, 32, 1, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AI, 32, 2, -2, 0x03, "03 FE FF"},
    {__LINE__, AI, 32, 3, 300, 0x01, "01 2C 01 00 00 " + t_bytes},
    {__LINE__, AI, 32, 4, 300, 0x01, "01 2C 01 " + t_bytes},
    {__LINE__, AI, 32, 5, 300, 0x01, ""},
    {__LINE__, AI, 32, 7, 300, 0x01, ""},
    {__LINE__, AO, 42, 1, 300, 0x01, "01 2C 01 00 00"},
    {__LINE__, AO, 42, 2, -2, 0x01, "01 FE FF"},
    {__LINE__, AO, 42, 3, 300, 0x01, "01 2C 01 00 00 " + t_bytes},
    {__LINE__, AO, 42, 4, 300, 0x01, "01 2C 01 " + t_bytes},
    {__LINE__, AO, 42, 5, 300, 0x01, ""},
    {__LINE__, CTR, 22, 1, 70000, 0x01, "01 70 11 01 00"},
    {__LINE__, CTR, 22, 2, 70000, 0x01, "01 70 11"},
    {__LINE__, CTR, 22, 5, 70000, 0x01, "01 70 11 01 00 " + t_bytes},
    {__LINE__, CTR, 22, 6, 70000, 0x01, "01 70 11 " + t_bytes},
    {__LINE__, CTR, 22, 3, 70000, 0x01, ""},
    {__LINE__, CTR, 23, 5, 70000, 0x01, ""},
};

}  // namespace

TEST(Dnp3Points, WriteTheirStaticObjectsForEveryGroupAndVariation) {
    for (auto const& r : static_rows) {
        // A fresh outstation for each row, so frozen values, flags and the clock do not carry over
        // from the row before.
        points p;
        p.set(r.value, r.flags);
        if (r.group == 21 || r.group == 31) {
            p.wall_ms = freeze_at_ms;
            p.os.freeze(false);
            p.set(r.value + 1, r.flags);  // the frozen value is what goes out
            // With the clock back at 0, the expected time can only come from the freeze itself,
            // not from a clock read while encoding.
            p.wall_ms = 0;
        }
        Bytes out;
        // The last argument is the point's place in a packed run, which
        // PackedBinariesSetTheirBitOfTheLastByte exercises. No row here asks for a packed
        // variation, so 0 will do.
        int const written = p.of(r.type).encode(out, r.group, r.variation, 0);
        EXPECT_EQ(to_hex(out), hex(r.object)) << "row at line " << r.line;
        // The return value has to agree with the buffer: nonzero exactly when the row expects
        // bytes. Rows with an unsupported group or variation check that nothing is appended.
        EXPECT_EQ(written != 0, !r.object.empty()) << "row at line " << r.line;
    }
}

TEST(Dnp3Points, EventsCarryTheirOwnValueFlagsAndTime) {
    for (auto const& r : event_rows) {
        points p;
        p.set(r.value, r.flags);
        lum::dnp3::event e(p.of(r.type), 1, t);
        // Has to run before the point changes below, since this is where the event takes its value
        // and flags. It also records the value as the point's last one, checked next.
        p.of(r.type).setup_event(e);
        EXPECT_EQ(p.of(r.type).get_last_value(), r.value) << "row at line " << r.line;
        // Neither the current value, nor the flags, nor the clock count.
        p.set(r.value + 5, 0x40);
        // An encoder that read the clock now would write 9F 86 01 00 00 00 instead of t_bytes.
        p.wall_ms = 99999;
        Bytes out;
        int const written = p.of(r.type).encode(out, r.group, r.variation, e);
        EXPECT_EQ(to_hex(out), hex(r.object)) << "row at line " << r.line;
        EXPECT_EQ(written != 0, !r.object.empty()) << "row at line " << r.line;
    }
}

TEST(Dnp3Points, BinaryEventsWithRelativeTimeCountSecondsSinceTheCto) {
    points p;
    p.bi.value = 1;
    p.write_cto(1000);
    EXPECT_EQ(p.os.get_cto(), 1000u);
    // 4500 - 1000 is 3500 ms, and the part second is dropped, leaving 3.
    EXPECT_EQ(p.os.elapsed_since_cto(4500), 3);
    // A time before the CTO gives 0; an unsigned subtraction would otherwise wrap to a huge
    // number.
    EXPECT_EQ(p.os.elapsed_since_cto(999), 0);
    // 70000 s does not fit the 16-bit field of the relative-time object, so the result stops at
    // 65535.
    EXPECT_EQ(p.os.elapsed_since_cto(1000 + 70000000), 65535);

    struct {
        std::uint64_t at;
        // The seconds follow the flag byte in two bytes, lowest first. 300999 ms after the CTO is
        // 300 s, or 0x012C, hence 2C 01; the row at 999 ms precedes the CTO and gets 00 00.
        std::string object;
    } const rows[] = {{4500, "81 03 00"}, {999, "81 00 00"}, {1000 + 300999, "81 2C 01"}};
    for (auto const& r : rows) {
        lum::dnp3::event e(p.bi, 1, r.at);
        p.bi.setup_event(e);
        Bytes out;
        EXPECT_TRUE(p.bi.encode(out, 2, 3, e));
        EXPECT_EQ(to_hex(out), hex(r.object)) << r.at;
    }
}

TEST(Dnp3Points, GroupsAndDefaultVariationsByType) {
    points p;
    // The same class with freezing off: its row below expects -1 for both frozen groups, where
    // p.ctr has 21 and 23.
    counter fixed(p.os, false);
    struct row {
        lum::dnp3::dnp_point* point;
        // The order must match the numeric values of group_classes, because the loop casts the
        // column number to that type.
        int groups[4];  // static, event, frozen static, frozen event
        std::vector<std::pair<int, int>> defaults;  // group -> variation
    };
    // A default of -1 marks a group for which the type has no default variation. Analog inputs
    // answer -1 for group 31 although they can encode it when a variation is named, and analog
    // outputs have a default for group 41 although it is none of their four groups.
    std::vector<row> const rows = {
        {&p.bi, {1, 2, -1, -1}, {{1, 2}, {2, 2}, {10, -1}}},
        {&p.ai, {30, 32, -1, -1}, {{30, 1}, {32, 3}, {31, -1}}},
        {&p.bo, {10, 11, -1, -1}, {{10, 2}, {11, 2}, {1, -1}}},
        {&p.ao, {40, 42, -1, -1}, {{40, 1}, {41, 1}, {42, 3}}},
        {&p.ctr, {20, 22, 21, 23}, {{20, 1}, {21, 1}, {22, 5}, {23, 5}}},
        {&fixed, {20, 22, -1, -1}, {{20, 1}, {22, 5}}},
    };
    for (auto const& r : rows) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.point->get_default_group(static_cast<group_classes>(k)), r.groups[k])
                << "type " << int(r.point->get_type()) << " kind " << k;
        for (auto const& [group, variation] : r.defaults)
            EXPECT_EQ(r.point->get_default_var(group), variation) << "group " << group;
    }
}

TEST(Dnp3Points, IndexesCountWithinEachType) {
    outstation os;
    bool a = false, b = false, c = false, out = false;
    lum::dnp3::binary_input_point<bool> bi0(os, a);
    lum::dnp3::binary_input_point<bool> bi1(os, b);
    // Created between two binary inputs on purpose: with one counter shared by all types, bi2
    // would get index 3 and bo0 would get 2.
    lum::dnp3::binary_output_point<bool> bo0(os, out);
    lum::dnp3::binary_input_point<bool> bi2(os, c);
    EXPECT_EQ(bi0.get_index(), 0);
    EXPECT_EQ(bi1.get_index(), 1);
    EXPECT_EQ(bi2.get_index(), 2);
    EXPECT_EQ(bo0.get_index(), 0);
    EXPECT_EQ(os.get_points(point_types::binary_input).size(), 3u);
    // A point's index is also its position in the list for its type, so a lookup by index finds
    // the same object.
    EXPECT_EQ(os.get_points(point_types::binary_input)[2], &bi2);
    EXPECT_EQ(os.get_points(point_types::binary_output).size(), 1u);
    // Fresh points: class 1, no unsolicited, online.
    EXPECT_EQ(bi0.get_class(), 1);
    EXPECT_FALSE(bi0.is_unsolicit_enabled());
    EXPECT_EQ(bi0.get_flags(), 0x01);
}

TEST(Dnp3Points, BoundVariablesAreReadWhenEncoded) {
    outstation os;
    int five = 5;
    int minus_two = -2;
    std::atomic<bool> flag{true};
    std::atomic<int> reading{300};
    // A binary point bound to an int treats nonzero as on, so 5 encodes as 81.
    lum::dnp3::binary_input_point<int> from_int(os, five);
    lum::dnp3::analog_input_point<int> analog(os, minus_two);
    lum::dnp3::binary_input_point<std::atomic<bool>> from_atomic(os, flag);
    lum::dnp3::analog_input_point<std::atomic<int>> atomic_analog(os, reading);

    Bytes out;
    from_int.encode(out, 1, 2, 0);
    analog.encode(out, 30, 2, 0);
    from_atomic.encode(out, 1, 2, 0);
    atomic_analog.encode(out, 30, 1, 0);
    // Each call appends to the same buffer: 81, then 01 FE FF for -2, then 81, then 01 2C 01 00 00
    // for 300.
    EXPECT_EQ(to_hex(out), "81 01 FE FF 81 01 2C 01 00 00");

    lum::dnp3::event e(from_int, 1, 0);
    from_int.setup_event(e);
    EXPECT_EQ(e.value, 1);  // the state, not the 5
    EXPECT_EQ(from_int.get_last_value(), 1);

    // The variables change without any call on the points; the next encode has to pick up the new
    // states.
    five = 0;
    flag = false;
    out.clear();
    from_int.encode(out, 1, 2, 0);
    from_atomic.encode(out, 1, 2, 0);
    EXPECT_EQ(to_hex(out), "01 01");
}

TEST(Dnp3Points, PackedBinariesSetTheirBitOfTheLastByte) {
    outstation os;
    bool on = true, off = false;
    lum::dnp3::binary_input_point<bool> p(os, on);
    lum::dnp3::binary_output_point<bool> q(os, off);
    Bytes out = from_hex("FF 00");
    // Position 3 sets bit 3, value 08, in the last byte and leaves the FF before it alone.
    // Positions count from the lowest bit.
    EXPECT_TRUE(p.encode(out, 1, 1, 3));  // the fourth point of a packed run
    EXPECT_EQ(to_hex(out), "FF 08");
    // A point that is off still counts as written: the call returns true although bit 5 stays 0.
    EXPECT_TRUE(q.encode(out, 10, 1, 5));
    EXPECT_EQ(to_hex(out), "FF 08");
    // Bit 7 is added to the bit already there, 08 | 80 = 88, so points sharing a byte do not erase
    // each other.
    EXPECT_TRUE(p.encode(out, 1, 1, 7));
    EXPECT_EQ(to_hex(out), "FF 88");
    Bytes empty;
    EXPECT_FALSE(p.encode(empty, 1, 1, 0));  // no byte to set a bit in
    EXPECT_TRUE(empty.empty());
}

TEST(Dnp3Points, ClassZeroRaisesNoEvents) {
    lum::dnp3::outstation os;
    // init_channels takes both callbacks, but this test looks only at the event lists, so they do
    // nothing.
    struct sink {
        void frame(int, lum::dnp3::Lpdu const&) {}
        void request(int, bool) {}
    } s;
    // The null pointer only tells make() which callback type to build. The callback works on s,
    // which therefore has to stay alive while the outstation may call it.
    outstation::transmit_callback tx =
        lum::callbacks::make((outstation::transmit_callback*)nullptr, s, &sink::frame);
    outstation::connection_request_callback cr =
        lum::callbacks::make((outstation::connection_request_callback*)nullptr, s, &sink::request);
    // Two channels, because an event goes into the list of each one.
    os.init_channels(100, 2, 1, tx, cr);
    bool value = true;
    lum::dnp3::binary_input_point<bool> p(os, value);
    p.assign_class(0);
    p.new_event();
    EXPECT_TRUE(os.get_channel(0)->get_events().empty());
    p.assign_class(2);
    p.new_event();
    // One event, not two: the one raised in class 0 was dropped, not held until the class changed.
    // The check is fatal because front() on an empty list is undefined.
    ASSERT_EQ(os.get_channel(0)->get_events().size(), 1u);
    ASSERT_EQ(os.get_channel(1)->get_events().size(), 1u);
    auto const& e = os.get_channel(0)->get_events().front();
    EXPECT_EQ(e.event_class, 2);
    EXPECT_EQ(e.value, 1);
    EXPECT_EQ(&e.point(), &p);
    EXPECT_FALSE(e.sent);
}

TEST(Dnp3Points, FreezingKeepsTheValueWhereTheTypeFreezes) {
    points p;
    counter fixed(p.os, false);
    p.ai.value = 300;
    p.ctr.value = 70000;
    fixed.value = 12;
    p.bi.value = 1;
    p.wall_ms = freeze_at_ms;
    // The argument asks for counters to be cleared after their value is kept, so the frozen value
    // is still 70000 while clears goes to 1.
    p.os.freeze(true);
    EXPECT_EQ(p.os.get_last_freeze(), 1700000000u);
    EXPECT_EQ(p.ai.get_frozen_value(), 300);
    // Freezing also refreshes the last value, without an event being raised.
    EXPECT_EQ(p.ai.get_last_value(), 300);
    EXPECT_EQ(p.ctr.get_frozen_value(), 70000);
    EXPECT_EQ(p.ctr.clears, 1);
    // A counter that cannot freeze: nothing changes, nothing is cleared.
    EXPECT_EQ(fixed.get_frozen_value(), 0);
    EXPECT_EQ(fixed.get_last_value(), 0);
    EXPECT_EQ(fixed.clears, 0);

    // Freezing again without clearing leaves the count at 1, so the argument decides and not the
    // freeze as such.
    p.os.freeze(false);
    EXPECT_EQ(p.ctr.clears, 1);
}

// The first byte is the control code: its low four bits are the operation and its top two bits
// trip_close, so 0x41 gives 1 and 1, and 0x81 gives 1 and 2. Then come the count, the on and off
// times as four bytes each, lowest first (E8 03 00 00 is 1000), and a status byte.
TEST(Dnp3Points, ControlRelayOutputBlocksDecode) {
    struct row {
        std::string bytes;
        int operation, trip_close;
        bool has_code;
        int count;
        unsigned on, off;
    };
    std::vector<row> const rows = {
        {"03 01 64 00 00 00 00 00 00 00 00", 3, 0, true, 1, 100, 0},
        {"04 01 00 00 00 00 00 00 00 00 00", 4, 0, true, 1, 0, 0},
        {"41 05 E8 03 00 00 F4 01 00 00 00", 1, 1, true, 5, 1000, 500},
        {"81 01 10 27 00 00 00 00 00 00 07", 1, 2, true, 1, 10000, 0},
        {"00 00 00 00 00 00 00 00 00 00 00", 0, 0, false, 0, 0, 0},
    };
    for (auto const& r : rows) {
        // The extra AA stands for whatever follows the block in a request; decode() takes its
        // bytes off the front and must leave this one.
        Bytes in = from_hex(r.bytes + " AA");
        lum::dnp3::crob_parameters c;
        c.decode(in);
        EXPECT_EQ(c.operation, r.operation) << r.bytes;
        EXPECT_EQ(c.trip_close, r.trip_close) << r.bytes;
        EXPECT_EQ(c.has_code, r.has_code) << r.bytes;
        EXPECT_EQ(c.count, r.count) << r.bytes;
        EXPECT_EQ(c.on_time, r.on) << r.bytes;
        EXPECT_EQ(c.off_time, r.off) << r.bytes;
        EXPECT_EQ(to_hex(in), "AA") << "exactly eleven bytes are taken";
    }
    Bytes short_block = from_hex("03 01 64 00 00 00 00 00 00 00");
    lum::dnp3::crob_parameters c;
    // Ten bytes are one short of a block. decode() reports that by throwing an int, and the checks
    // after it show that both the input and the block's operation stay as they were.
    EXPECT_THROW(c.decode(short_block), int);
    EXPECT_EQ(short_block.size(), 10u) << "nothing is taken from a short block";
    EXPECT_EQ(c.operation, 0);
}
