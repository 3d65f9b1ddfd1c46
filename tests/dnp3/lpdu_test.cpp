// Link frames: CRCs, building, assembling from received bytes in any
// split, and the trace texts.
#include "lum/dnp3/lpdu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;
using namespace dnp3_test;

namespace {

// Feeds the chunks in turn as a connection would, taking every frame that
// completes; answers the completed frames.
std::vector<std::string> assemble(std::vector<Bytes> const& chunks) {
    // One frame object serves all chunks, because a frame begun in one chunk has to be continued
    // with the next.
    Lpdu frame;
    Bytes input;
    std::vector<std::string> out;
    for (Bytes const& chunk : chunks) {
        input.insert(input.end(), chunk.begin(), chunk.end());
        // A false answer can mean an unfinished frame or a dropped one, so the loop goes by the
        // input instead. It ends only because each call takes at least one byte from a non-empty
        // input.
        while (!input.empty()) {
            if (frame.buildFromBytes(input)) {
                out.push_back(to_hex(frame.getBytes()));
                // The completed frame has to be cleared before the next one is assembled in the
                // same object.
                frame.reset();
            }
        }
    }
    return out;
}

// The brackets keep frame boundaries visible, so two short frames can't compare equal to one long
// one.
std::string describe(std::vector<std::string> const& frames) {
    std::string s;
    for (auto const& f : frames)
        s += "[" + f + "]";
    return s;
}

}  // namespace

TEST(Dnp3Crc, KnownValuesAndTheTableAgainstABitwiseReference) {
    Bytes const header = from_hex("05 64 05 C0 01 00 00 04");
    // The value 0x21E9 goes onto the wire low byte first, as the E9 21 at the end of the full
    // header below.
    EXPECT_EQ(Lpdu::calculateCrc(header.begin(), 8), 0x21E9);
    Bytes const check = from_hex("31 32 33 34 35 36 37 38 39");  // "123456789"
    // 0xEA82 is the published check value of CRC-16/DNP for these nine digits.
    EXPECT_EQ(Lpdu::calculateCrc(check.begin(), 9), 0xEA82);

    // Rebuilds each table entry by shifting right eight times, with 0xA6BC, the bit-reversed form
    // of the polynomial 0x3D65, applied whenever a 1 drops out.
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA6BC)
                        : static_cast<std::uint16_t>(c >> 1);
        ASSERT_EQ(Lpdu::crcTable[i], c) << "entry " << i;
    }
    // The lengths lie around the 16-byte data block and at 250, the most user data a frame holds.
    for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 250u}) {
        Bytes const data = from_hex(pattern(n, static_cast<unsigned>(n)));
        EXPECT_EQ(Lpdu::calculateCrc(data.begin(), static_cast<unsigned>(n)),
                  reference_crc(data, 0, n))
            << n << " bytes";
    }

    Bytes with_crc = from_hex("05 64 05 C0 01 00 00 04 E9 21");
    // The length given to checkCrc includes the two CRC bytes: 8 of header plus 2.
    EXPECT_TRUE(Lpdu::checkCrc(with_crc.begin(), 10));
    with_crc[9] ^= 1;
    EXPECT_FALSE(Lpdu::checkCrc(with_crc.begin(), 10));
}

TEST(Dnp3Lpdu, FramesAreBuiltToTheWireAndParsedBack) {
    for (frame_row const& r : frame_rows()) {
        Lpdu built;
        Bytes const user = from_hex(r.user);
        ASSERT_TRUE(built.build(r.dir, r.prm, r.fcb, r.fcv, r.function, r.dest, r.src, user))
            << r.name;
        EXPECT_EQ(to_hex(built.getBytes()), hex(r.wire)) << r.name;
        EXPECT_EQ(built.size(), Lpdu::expectedLpduLength(built.getLenField())) << r.name;

        Lpdu parsed;
        Bytes input = from_hex(r.wire);
        ASSERT_TRUE(parsed.buildFromBytes(input)) << r.name;
        EXPECT_TRUE(input.empty()) << r.name;
        EXPECT_EQ(parsed.getLenField(), Lpdu::calculateLengthField(user.size())) << r.name;
        EXPECT_EQ(parsed.getDirectionBit(), r.dir) << r.name;
        EXPECT_EQ(parsed.getPrimaryBit(), r.prm) << r.name;
        EXPECT_EQ(parsed.getFcb(), r.fcb) << r.name;
        EXPECT_EQ(parsed.getFcv(), r.fcv) << r.name;
        // FCV and the data flow control bit share one position in the control octet, so both
        // getters must give the same answer.
        EXPECT_EQ(parsed.getDataFlowControlBit(), r.fcv) << r.name;
        EXPECT_EQ(parsed.getFunctionCode(), r.function) << r.name;
        EXPECT_EQ(parsed.getDest(), r.dest) << r.name;
        EXPECT_EQ(parsed.getSrc(), r.src) << r.name;
        Lpdu::UserData data;
        // The old byte must be gone afterwards: getUserData replaces the contents and doesn't
        // append to them.
        data.data = from_hex("99");  // cleared first
        parsed.getUserData(data);
        EXPECT_EQ(to_hex(data.data), hex(r.user)) << r.name;
        EXPECT_EQ(data.dest, r.dest) << r.name;
        EXPECT_EQ(data.src, r.src) << r.name;
    }
}

// LEN counts control, destination and source (5 bytes) plus user data, but no CRCs. The total is
// 10 for the header block, the user data, and 2 for each block of up to 16 bytes: 17 bytes give 10
// + 17 + 4 = 31.
TEST(Dnp3Lpdu, LengthsFollowLen) {
    struct row {
        unsigned user, len, total;
    };
    for (row const& r : std::vector<row>{{0, 5, 10}, {1, 6, 13}, {15, 20, 27}, {16, 21, 28},
                                         {17, 22, 31}, {32, 37, 46}, {250, 255, 292}}) {
        EXPECT_EQ(Lpdu::calculateLengthField(r.user), r.len) << r.user;
        EXPECT_EQ(Lpdu::expectedLpduLength(r.len), r.total) << r.user;
    }
}

// LEN is one byte, so 255 - 5 = 250 bytes is the limit. The first build puts a frame in place, so
// the size of 0 after the refusal shows that the old one isn't left to be sent by mistake. The
// object can still be built again.
TEST(Dnp3Lpdu, MoreThan250BytesIsRefusedAndLeavesNoFrame) {
    Lpdu frame;
    ASSERT_TRUE(frame.build(false, true, false, false, 4, master, outstation));
    EXPECT_EQ(frame.size(), 10u);
    EXPECT_FALSE(frame.build(false, true, false, false, 4, master, outstation,
                             from_hex(pattern(251))));
    EXPECT_EQ(frame.size(), 0u);
    EXPECT_TRUE(frame.build(false, true, false, false, 4, master, outstation,
                            from_hex(pattern(250))));
    EXPECT_EQ(frame.size(), Lpdu::max_frame_size);
}

TEST(Dnp3Lpdu, AssemblyGivesTheSameFramesInEverySplit) {
    for (assembly_row const& r : assembly_rows()) {
        Bytes const all = from_hex(r.input);
        std::string const want = describe(r.frames);
        EXPECT_EQ(describe(assemble({all})), want) << r.name << ": whole";
        std::vector<Bytes> singles;
        for (unsigned char b : all)
            singles.push_back(Bytes{b});
        EXPECT_EQ(describe(assemble(singles)), want) << r.name << ": byte by byte";
        // Tries every cut with something on both sides, so a break inside the start bytes, a
        // header or a CRC is covered too.
        for (std::size_t cut = 1; cut < all.size(); ++cut) {
            Bytes const head(all.begin(), all.begin() + cut), tail(all.begin() + cut, all.end());
            EXPECT_EQ(describe(assemble({head, tail})), want) << r.name << ": cut at " << cut;
        }
    }
}

// A caller must call again while input remains, since a completed frame stops the call even when
// another whole one follows.
TEST(Dnp3Lpdu, OneCallTakesOneFrameAndLeavesTheRest) {
    std::string const second = read_request_16_frame;
    Bytes input = from_hex(reset_frame + " " + second);
    Lpdu frame;
    ASSERT_TRUE(frame.buildFromBytes(input));
    EXPECT_EQ(to_hex(frame.getBytes()), reset_frame);
    EXPECT_EQ(to_hex(input), hex(second));

    Lpdu lone;
    // A byte that can't start a frame is consumed although the call fails; otherwise a caller
    // looping until the input is empty would never finish.
    Bytes garbage = from_hex("FF");
    EXPECT_FALSE(lone.buildFromBytes(garbage));
    EXPECT_TRUE(garbage.empty());

    // A bad block fails the call it completes in, and the rest stays.
    std::string bad = second.substr(0, second.size() - 2) + "00";
    // Only the last CRC byte is spoiled, so the fault shows when the final block is complete.
    Bytes after_bad = from_hex(bad + " " + reset_frame);
    Lpdu dropped;
    EXPECT_FALSE(dropped.buildFromBytes(after_bad));
    EXPECT_EQ(dropped.size(), 0u);
    // The good frame behind the bad one is untouched, and the next call can take it.
    EXPECT_EQ(to_hex(after_bad), reset_frame);
}

TEST(Dnp3Lpdu, TraceTexts) {
    char const* const labels[2][16] = {
        {"ACK", "NACK", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
         "Undefined", "Undefined", "Undefined", "Undefined", "Link Status", "Undefined",
         "Undefined", "Undefined", "Undefined"},
        {"Undefined", "Reset User Process", "Test Link", "User Data (Confirm)",
         "User Data (No Confirm)", "Undefined", "Undefined", "Undefined", "Undefined",
         "Request Link Status", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
         "Undefined"},
    };
    // The same function code means different things by direction: 11 is Link Status from a
    // secondary, 9 is Request Link Status from a primary. The primary bit therefore picks the row
    // of labels.
    for (int prm = 0; prm < 2; ++prm)
        for (unsigned char fc = 0; fc < 16; ++fc) {
            Lpdu frame;
            frame.build(true, prm, false, true, fc, 1, 1024);
            char out[128];
            std::string const want = std::string(labels[prm][fc]) + " [Dir:1,Prm:" +
                                     std::to_string(prm) + ",Fcv:1] Len=5, Dest=1, Src=1024\n";
            EXPECT_EQ(std::string(frame.str(out, sizeof out)), want);
        }

    Lpdu reset;
    Bytes input = from_hex(reset_frame);
    ASSERT_TRUE(reset.buildFromBytes(input));
    char text[64];
    // The dump is in lower case, with a space after the last byte as well.
    EXPECT_EQ(std::string(reset.hex(text, sizeof text)), "05 64 05 c0 01 00 00 04 e9 21 ");
    // The size includes the terminator: 12 leaves room for 11 characters, and the text is cut
    // there. Control C0 is primary with function 0, hence "Undefined".
    EXPECT_EQ(std::string(reset.str(text, 12)), "Undefined [");
}
