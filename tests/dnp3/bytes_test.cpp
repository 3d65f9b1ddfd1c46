// The little-endian byte functions every DNP3 layer uses.
#include "lum/dnp3/bytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire.h"

using namespace lum::dnp3;
using dnp3_test::from_hex;
using dnp3_test::to_hex;

// Pins the byte functions from both sides: an append must give the listed wire bytes, and its
// remove must take them off the front of the buffer and return the listed value. Further tables
// cover buffers that are too short, where the call must throw and consume nothing, and the hex
// text written into a caller's buffer of limited size. The tests share no state, and each row
// starts from a fresh buffer.
TEST(Dnp3Bytes, EachWidthWritesAndReadsLittleEndian) {
    struct row {
        char const* name;
        std::function<void(Bytes&)> append;
        std::string wire;
        // Widened to 64 bits so that signed and unsigned results fit one column: 0xDEADBEEF stays
        // positive here, while the INT32 rows keep their negative values.
        std::function<std::int64_t(Bytes&)> remove;
        std::int64_t value;
    };
    // FE FF is expected for both 0xFFFE and -2: the wire bytes are the same, and the remove
    // function decides the sign.
    std::vector<row> const rows = {
        {"UINT8", [](Bytes& b) { appendUINT8(b, 0xAB); }, "AB",
         [](Bytes& b) { return removeUINT8(b); }, 0xAB},
        {"UINT16", [](Bytes& b) { appendUINT16(b, 0x1234); }, "34 12",
         [](Bytes& b) { return removeUINT16(b); }, 0x1234},
        {"UINT16 top bit", [](Bytes& b) { appendUINT16(b, 0xFFFE); }, "FE FF",
         [](Bytes& b) { return removeUINT16(b); }, 0xFFFE},
        {"INT16 -2", [](Bytes& b) { appendINT16(b, -2); }, "FE FF",
         [](Bytes& b) { return removeINT16(b); }, -2},
        {"INT16 lowest", [](Bytes& b) { appendINT16(b, SHRT_MIN); }, "00 80",
         [](Bytes& b) { return removeINT16(b); }, SHRT_MIN},
        {"INT16 highest", [](Bytes& b) { appendINT16(b, SHRT_MAX); }, "FF 7F",
         [](Bytes& b) { return removeINT16(b); }, SHRT_MAX},
        {"UINT24", [](Bytes& b) { appendUINT24(b, 0x123456); }, "56 34 12",
         [](Bytes& b) { return removeUINT24(b); }, 0x123456},
        {"UINT24 keeps three bytes only", [](Bytes& b) { appendUINT24(b, 0xAB123456); }, "56 34 12",
         [](Bytes& b) { return removeUINT24(b); }, 0x123456},
        {"UINT32", [](Bytes& b) { appendUINT32(b, 0xDEADBEEF); }, "EF BE AD DE",
         [](Bytes& b) { return removeUINT32(b); }, 0xDEADBEEF},
        {"INT32 -2", [](Bytes& b) { appendINT32(b, -2); }, "FE FF FF FF",
         [](Bytes& b) { return removeINT32(b); }, -2},
        {"INT32 lowest", [](Bytes& b) { appendINT32(b, INT_MIN); }, "00 00 00 80",
         [](Bytes& b) { return removeINT32(b); }, INT_MIN},
        {"UINT48", [](Bytes& b) { appendUINT48(b, 0x123456789ABCull); }, "BC 9A 78 56 34 12",
         [](Bytes& b) { return static_cast<std::int64_t>(removeUINT48(b)); }, 0x123456789ABCll},
        {"UINT48 all ones", [](Bytes& b) { appendUINT48(b, 0xFFFFFFFFFFFFull); },
         "FF FF FF FF FF FF",
         [](Bytes& b) { return static_cast<std::int64_t>(removeUINT48(b)); }, 0xFFFFFFFFFFFFll},
    };
    for (row const& r : rows) {
        Bytes b = from_hex("EE");  // what is there already stays in front
        r.append(b);
        EXPECT_EQ(to_hex(b), dnp3_test::hex("EE " + r.wire)) << r.name;
        // Removal reads from the front, so the marker has to go first. For UINT16 the buffer runs
        // EE 34 12, then 34 12, then 34 12 77, and taking two bytes leaves 77.
        b.pop_front();
        b.push_back(0x77);  // and what follows stays behind
        EXPECT_EQ(r.remove(b), r.value) << r.name;
        EXPECT_EQ(to_hex(b), "77") << r.name;
    }
}

TEST(Dnp3Bytes, ShortBuffersThrowTheIntAndKeepTheirBytes) {
    struct row {
        char const* name;
        std::string have;
        std::function<void(Bytes&)> take;
    };
    // Every buffer is exactly one byte short of what its call needs, the tightest case for a
    // length check.
    std::vector<row> const rows = {
        {"UINT8 of nothing", "", [](Bytes& b) { removeUINT8(b); }},
        {"UINT16 of one byte", "12", [](Bytes& b) { removeUINT16(b); }},
        {"INT16 of one byte", "12", [](Bytes& b) { removeINT16(b); }},
        {"UINT24 of two", "12 34", [](Bytes& b) { removeUINT24(b); }},
        {"UINT32 of three", "12 34 56", [](Bytes& b) { removeUINT32(b); }},
        {"INT32 of three", "12 34 56", [](Bytes& b) { removeINT32(b); }},
        {"UINT48 of five", "12 34 56 78 9A", [](Bytes& b) { removeUINT48(b); }},
        {"moveBytes past the end", "12 34", [](Bytes& b) { Bytes to; moveBytes(b, to, 3); }},
    };
    for (row const& r : rows) {
        Bytes b = from_hex(r.have);
        try {
            r.take(b);
            ADD_FAILURE() << r.name << ": no throw";
        } catch (int e) {
            EXPECT_EQ(e, short_buffer_error) << r.name;
        }
        // A function that took bytes before finding the buffer short would fail here: UINT32 of
        // three must leave 12 34 56 in place.
        EXPECT_EQ(to_hex(b), dnp3_test::hex(r.have)) << r.name;
    }
}

TEST(Dnp3Bytes, MoveAndAppend) {
    Bytes from = from_hex("01 02 03 04"), to = from_hex("AA");
    moveBytes(from, to, 3);
    EXPECT_EQ(to_hex(from), "04");
    EXPECT_EQ(to_hex(to), "AA 01 02 03");
    // A count of zero is a valid call that changes neither buffer.
    moveBytes(from, to, 0);
    EXPECT_EQ(to_hex(from), "04");
    appendBytes(to, from_hex("0B 0C"));
    EXPECT_EQ(to_hex(to), "AA 01 02 03 0B 0C");

    Bytes untouched = from_hex("55");
    randGen(untouched, 10);
    EXPECT_EQ(to_hex(untouched), "55");
}

TEST(Dnp3Bytes, HexReprWritesPairsAndAlwaysEndsTheText) {
    struct row {
        char const* name;
        std::string bytes;
        unsigned size;
        std::string text;
    };
    // Three characters go out per byte, so 01 AB makes six and needs size 7 with the terminator.
    // Size 6 loses the last space, and size 5 leaves four characters.
    std::vector<row> const rows = {
        {"01 AB", "01 AB", 32, "01 ab "},
        {"room for exactly the text", "01 AB", 7, "01 ab "},
        {"cut one short", "01 AB", 6, "01 ab"},
        {"cut inside the second byte", "01 AB", 5, "01 a"},
        {"room for the terminator only", "01 AB", 1, ""},
        {"nothing to write", "", 8, ""},
    };
    for (row const& r : rows) {
        char out[40];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(hex_repr(from_hex(r.bytes), out, r.size), out) << r.name;
        EXPECT_EQ(std::string(out), r.text) << r.name;
        // The fill makes a write at index size visible. The index stays inside the array, since
        // the largest size is 32 and out holds 40.
        EXPECT_EQ(out[r.size], 'x') << r.name << ": wrote past size";
    }
    char untouched = 'x';
    // With size 0 there is no room even for the terminator, so the single char must keep its
    // value.
    hex_repr(from_hex("01"), &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}
