// Application headers and object headers: read from the wire and written
// to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lum/dnp3/application/header.h"
#include "lum/dnp3/object/header.h"
#include "support/checks.h"
#include "wire.h"

using lum::dnp3::Bytes;
using namespace dnp3_test;
namespace app = lum::dnp3::application;
namespace obj = lum::dnp3::object;
using app::function_codes;
using obj::header_mode;

// The control octet carries FIR 0x80, FIN 0x40, CON 0x20, UNS 0x10 and the sequence number in the
// low four bits, in the order the constructor takes them. FIR and FIN with sequence 3 give C3; UNS
// alone with sequence 7 gives 17.
TEST(Dnp3ApplicationHeader, EncodedAsTheWireHasIt) {
    struct row {
        char const* name;
        app::header h;
        std::string wire;
    };
    // IIN goes out low byte first, so 0x0204 is written as 04 02. Only the two response codes
    // carry it: the READ row passes 0x1234 and still encodes to two bytes.
    std::vector<row> const rows = {
        {"response with DEVICE RESTART",
         app::header(true, true, false, false, 3, function_codes::response, 0x0080), "C3 81 80 00"},
        {"unsolicited response",
         app::header(true, true, true, true, 0, function_codes::unsolicited_response, 0x0000),
         "F0 82 00 00"},
        {"IIN1 low, IIN2 high",
         app::header(true, true, false, false, 15, function_codes::response, 0x0204), "CF 81 04 02"},
        {"a request has no IIN",
         app::header(true, true, false, false, 2, function_codes::read, 0x1234), "C2 01"},
        {"CONFIRM", app::header(false, false, false, true, 7, function_codes::confirm, 0), "17 00"},
    };
    for (row const& r : rows) {
        Bytes b;
        r.h.encode(b);
        EXPECT_EQ(to_hex(b), hex(r.wire)) << r.name;
    }
}

// Decoding takes two bytes for a request or confirm and four for a response, since only the
// function code tells whether IIN follows. Whatever comes after the header is left for the object
// headers.
TEST(Dnp3ApplicationHeader, DecodedFromTheFront) {
    struct row {
        char const* name;
        std::string wire;
        bool fir, fin, con, uns;
        unsigned seq;
        function_codes fc;
        unsigned iin;
        std::string left;
    };
    // D4 is 1101 0100: FIR, FIN and UNS set, CON clear, sequence 4. Where the wire has no IIN, the
    // header must report 0.
    std::vector<row> const rows = {
        {"READ request C5 01", "C5 01 3C 02 06", true, true, false, false, 5, function_codes::read,
         0, "3C 02 06"},
        {"response", "C3 81 80 00 01", true, true, false, false, 3, function_codes::response,
         0x0080, "01"},
        {"unsolicited confirm", "D4 00", true, true, false, true, 4, function_codes::confirm, 0, ""},
        {"unsolicited response", "F0 82 02 01", true, true, true, true, 0,
         function_codes::unsolicited_response, 0x0102, ""},
    };
    for (row const& r : rows) {
        Bytes b = from_hex(r.wire);
        app::header h;
        h.decode(b);
        EXPECT_EQ(h.get_first(), r.fir) << r.name;
        EXPECT_EQ(h.get_final(), r.fin) << r.name;
        EXPECT_EQ(h.get_confirm(), r.con) << r.name;
        EXPECT_EQ(h.get_unsolicited(), r.uns) << r.name;
        EXPECT_EQ(h.get_seq_num(), r.seq) << r.name;
        EXPECT_EQ(h.get_function_code(), r.fc) << r.name;
        EXPECT_EQ(h.get_iin(), r.iin) << r.name;
        EXPECT_EQ(to_hex(b), hex(r.left)) << r.name;
    }
    // Each input ends at a different point: before the control octet, before the function code,
    // and with one of the two IIN bytes a response needs.
    for (char const* short_one : {"", "C5", "C3 81 80"}) {
        Bytes b = from_hex(short_one);
        app::header h;
        EXPECT_THROW(h.decode(b), int) << short_one;
        // A failed decode must leave the buffer as it was, so the length has to be settled before
        // any byte is taken.
        EXPECT_EQ(to_hex(b), hex(short_one)) << short_one;
    }
}

// Application sequence numbers run from 0 to 15 and wrap both ways: 15 steps up to 0, and 0 steps
// down to 15.
TEST(Dnp3ApplicationHeader, SequenceHelpers) {
    unsigned char seq = 14;
    app::inc_seq_num(seq);
    EXPECT_EQ(seq, 15);
    app::inc_seq_num(seq);
    EXPECT_EQ(seq, 0);
    app::dec_seq_num(seq);
    EXPECT_EQ(seq, 15);
    app::dec_seq_num(seq);
    EXPECT_EQ(seq, 14);
    EXPECT_FALSE(app::is_nothing_expected(seq));
    // The "nothing expected" mark is 255, outside 0 to 15, so it can't be confused with a real
    // sequence number.
    app::set_nothing_expected(seq);
    EXPECT_EQ(seq, 255);
    EXPECT_TRUE(app::is_nothing_expected(seq));

    // These helpers look into a const fragment without consuming it, unlike header::decode. C7
    // gives sequence 7 from its low four bits, and 82 01 reads as 0x0182.
    Bytes const fragment = from_hex("C7 81 82 01");
    EXPECT_EQ(app::get_sequence_number(fragment), 7);
    EXPECT_EQ(app::get_function_code(fragment), function_codes::response);
    EXPECT_EQ(app::get_iin(fragment), 0x0182);
    EXPECT_EQ(to_hex(fragment), "C7 81 82 01");
    // The function code says response, but the second IIN byte is absent, so the read must throw
    // instead of running past the end.
    EXPECT_THROW(app::get_iin(from_hex("C7 81 82")), int);
}

namespace {

// The tests fill this by position in braces, so changing the order of the fields would silently
// change what the rows mean.
struct decoded {
    header_mode mode;
    int count, index_size, start, stop;
    std::size_t consumed;
};

// The header comes from the caller so that group, variation and the qualifier codes can still be
// checked afterwards, and so that one header can be decoded into twice.
decoded decode(std::string const& wire, obj::header& h) {
    Bytes b = from_hex(wire);
    // decode removes what it reads from the front of the buffer, so the drop in size is the number
    // of bytes consumed.
    std::size_t const before = b.size();
    h.decode(b);
    return {h.get_mode(), h.get_count(), h.get_index_size(), h.get_start(), h.get_stop(),
            before - b.size()};
}

}  // namespace

TEST(Dnp3ObjectHeader, DecodesTheRequestForms) {
    struct row {
        char const* name;
        std::string wire;
        unsigned group, variation;
        decoded want;
    };
    // Qualifier 17 is prefix code 1 with range code 7: a one-byte count follows, and the index 03
    // belongs to the object, so four bytes are consumed and 03 stays. An invalid qualifier still
    // costs the three fixed bytes, while fewer than three bytes cost nothing.
    std::vector<row> const rows = {
        {"class 1 data: all objects", "3C 02 06", 60, 2, {header_mode::all, 0, 0, 0, 0, 3}},
        {"a control with a one-byte index, the index left", "0C 01 17 01 03", 12, 1,
         {header_mode::count_with_index, 1, 1, 0, 0, 4}},
        {"range 5 to 9", "01 02 00 05 09", 1, 2, {header_mode::range, 0, 0, 5, 9, 5}},
        {"range code 3 is invalid", "01 02 03 05 09", 1, 2, {header_mode::invalid, 0, 0, 0, 0, 3}},
        {"internal indications 7 to 7", "50 01 00 07 07", 80, 1, {header_mode::range, 0, 0, 7, 7, 5}},
        {"two bytes: nothing consumed", "3C 02", 0, 0, {header_mode::invalid, 0, 0, 0, 0, 0}},
        {"qualifier bit 7 is ignored", "3C 02 86", 60, 2, {header_mode::all, 0, 0, 0, 0, 3}},
        {"time and date, count 1", "32 01 07 01", 50, 1, {header_mode::count_no_index, 1, 0, 0, 0, 4}},
    };
    for (row const& r : rows) {
        // A new header for each row matters to the two-byte case, which expects group and
        // variation to be still 0.
        obj::header h;
        decoded const got = decode(r.wire, h);
        EXPECT_EQ(got.mode, r.want.mode) << r.name;
        EXPECT_EQ(got.count, r.want.count) << r.name;
        EXPECT_EQ(got.index_size, r.want.index_size) << r.name;
        EXPECT_EQ(got.start, r.want.start) << r.name;
        EXPECT_EQ(got.stop, r.want.stop) << r.name;
        EXPECT_EQ(got.consumed, r.want.consumed) << r.name;
        EXPECT_EQ(h.get_group(), r.group) << r.name;
        EXPECT_EQ(h.get_variation(), r.variation) << r.name;
    }
}

// Every qualifier: prefix code (rows) by range code (columns), and what
// each cell reads.  R range, A all, C count, I count with index prefix,
// V variable-size objects, . invalid.
TEST(Dnp3ObjectHeader, EveryPrefixAndRangeCode) {
    //                        range 0123456789ABCDEF
    char const* const grid[8] = {"RRR...ACCC......",   // prefix 0
                                 ".......III......",   // 1: 1-byte index
                                 ".......III......",   // 2: 2-byte index
                                 ".......III......",   // 3: 4-byte index
                                 "...........V....",   // 4: 1-byte size
                                 "...........V....",   // 5: 2-byte size
                                 "...........V....",   // 6: 4-byte size
                                 "................"};  // 7
    // The field bytes that follow every header: 01 02 03 04 05 06 07 08.
    std::string const fields = "01 02 03 04 05 06 07 08";
    // Maps 0, 1 and 2 to widths of 1, 2 and 4 bytes. Callers first subtract the code where their
    // group begins, so range code 8 becomes 1 and gives 2.
    auto width = [](int code) { return code % 3 == 0 ? 1 : code % 3 == 1 ? 2 : 4; };
    // Reads the field bytes as little-endian numbers. The second value begins right after the
    // first, so with width 2 the start is 0x0201 and the stop 0x0403.
    auto value = [](int w, bool second) -> int {
        if (w == 1)
            return second ? 0x02 : 0x01;
        if (w == 2)
            return second ? 0x0403 : 0x0201;
        return second ? 0x08070605 : 0x04030201;
    };
    for (int prefix = 0; prefix < 8; ++prefix)
        for (int range = 0; range < 16; ++range) {
            char const cell = grid[prefix][range];
            int const w = (range <= 2) ? width(range) : (range >= 7 && range <= 9) ? width(range - 7) : 0;
            // For prefixes 1 to 3 this is the width of an index, for 4 to 6 the width of an object
            // size; the header reports both through get_index_size.
            int const iw = prefix >= 1 && prefix <= 3 ? width(prefix - 1)
                           : prefix >= 4 && prefix <= 6 ? width(prefix - 4)
                                                        : 0;
            // The starting point is an invalid header that has consumed group, variation and
            // qualifier; the cases below replace what differs.
            decoded want{header_mode::invalid, 0, 0, 0, 0, 3};
            int needed = 0;
            switch (cell) {
            // A range needs both a start and a stop, hence twice the width: up to all eight field
            // bytes for range code 2.
            case 'R': want = {header_mode::range, 0, 0, value(w, false), value(w, true), 0}; needed = 2 * w; break;
            case 'A': want.mode = header_mode::all; break;
            case 'C': want = {header_mode::count_no_index, value(w, false), 0, 0, 0, 0}; needed = w; break;
            // Only the count is part of the header. The index prefixes stand before each object,
            // so their width is reported but their bytes aren't consumed.
            case 'I': want = {header_mode::count_with_index, value(w, false), iw, 0, 0, 0}; needed = w; break;
            // The count is a single byte here, and it is 1 because the first field byte is 01.
            case 'V': want = {header_mode::variable, 1, iw, 0, 0, 0}; needed = 1; break;
            default: break;
            }
            // Set after the switch because several cases assign the whole struct with 0 in this
            // place.
            want.consumed = 3 + needed;
            char q[8];
            // Prefix 2 with range 8 gives 28. The prefix stays below 8, so bit 7 is clear and two
            // digits are enough.
            std::snprintf(q, sizeof q, "%02X", prefix << 4 | range);
            std::string const name = "prefix " + std::to_string(prefix) + " range " + std::to_string(range);
            std::string const head = std::string("14 01 ") + q;
            Bytes all_fields = from_hex(fields);

            obj::header h;
            decoded got = decode(head + " " + fields, h);
            EXPECT_EQ(got.mode, want.mode) << name;
            EXPECT_EQ(got.count, want.count) << name;
            EXPECT_EQ(got.index_size, want.index_size) << name;
            EXPECT_EQ(got.start, want.start) << name;
            EXPECT_EQ(got.stop, want.stop) << name;
            EXPECT_EQ(got.consumed, want.consumed) << name;
            EXPECT_EQ(h.get_prefix_code(), prefix) << name;
            EXPECT_EQ(h.get_range_code(), range) << name;

            if (needed > 0) {  // one field byte short: invalid, the fixed part taken
                // With one byte needed this is empty, and the header ends right after its
                // qualifier.
                Bytes few(all_fields.begin(), all_fields.begin() + needed - 1);
                // Decodes into the header that has just succeeded, so a short input must overwrite
                // the earlier mode with invalid.
                got = decode(head + " " + to_hex(few), h);
                EXPECT_EQ(got.mode, header_mode::invalid) << name << " short";
                EXPECT_EQ(got.consumed, 3u) << name << " short";
            }
        }
}

TEST(Dnp3ObjectHeader, TraceLineForEachMode) {
    struct row {
        std::string wire;
        std::string line;
    };
    // Codes without a name leave the text blank but still show their number, as in "Rng:  (3)".
    // The ending depends on the mode: start and stop for a range, the count without an index, the
    // index size with one, and nothing more for the others.
    std::vector<row> const rows = {
        {"01 02 03", "OH: Grp: 1, Var: 2, Pfx: no pfx (0), Rng:  (3) , Mode: invalid\n"},
        {"01 02 00 05 09",
         "OH: Grp: 1, Var: 2, Pfx: no pfx (0), Rng: 1b s-s idx (0) , Mode: range, Start: 5, Stop: 9\n"},
        {"3C 02 06", "OH: Grp: 60, Var: 2, Pfx: no pfx (0), Rng: no range (6) , Mode: all\n"},
        {"1E 01 08 03 00",
         "OH: Grp: 30, Var: 1, Pfx: no pfx (0), Rng: 2b cnt obj (8) , Mode: cnt no idx, Count: 3\n"},
        {"0C 01 28 01 00",
         "OH: Grp: 12, Var: 1, Pfx: 2b idx (2), Rng: 2b cnt obj (8) , Mode: cnt w idx, Idx Sz: 2\n"},
        {"46 05 5B 01",
         "OH: Grp: 70, Var: 5, Pfx: 2b sz (5), Rng: 1b cnt var (11) , Mode: variable\n"},
        {"01 02 7F", "OH: Grp: 1, Var: 2, Pfx:  (7), Rng:  (15) , Mode: invalid\n"},
    };
    for (row const& r : rows) {
        obj::header h;
        Bytes b = from_hex(r.wire);
        h.decode(b);
        // Capturing begins after decode, so the text compared is that of trace alone.
        lum::test::captured_output out;
        h.trace();
        EXPECT_EQ(out.text(), r.line) << r.wire;
    }
}

TEST(Dnp3ObjectHeader, ResponseHeaders) {
    struct row {
        char const* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*encode)(Bytes&);
        std::string wire;
    };
    // Values up to 255 take the one-byte form and larger ones go straight to four bytes: 300 is 2C
    // 01 00 00 under range code 9, not the two-byte code 8. In a range the stop can widen both
    // ends, so 0 to 256 writes eight bytes. Index sizes 1, 2 and 4 become prefix codes 1, 2 and 3.
    std::vector<row> const rows = {
        {"all objects", [](Bytes& b) { obj::encode_header_all_objects(b, 60, 1); }, "3C 01 06"},
        {"count 1, index size 1", [](Bytes& b) { obj::encode_header_count(b, 2, 1, 1, 1); },
         "02 01 17 01"},
        {"count 255, index size 4", [](Bytes& b) { obj::encode_header_count(b, 2, 2, 255, 4); },
         "02 02 37 FF"},
        {"count 300, index size 2", [](Bytes& b) { obj::encode_header_count(b, 32, 1, 300, 2); },
         "20 01 29 2C 01 00 00"},
        {"count 65535, no index", [](Bytes& b) { obj::encode_header_count(b, 51, 1, 65535, 0); },
         "33 01 09 FF FF 00 00"},
        {"index size 3 gives no prefix", [](Bytes& b) { obj::encode_header_count(b, 2, 1, 1, 3); },
         "02 01 07 01"},
        {"range 0 to 255", [](Bytes& b) { obj::encode_header_range(b, 1, 2, 0, 255); },
         "01 02 00 00 FF"},
        {"range 0 to 256", [](Bytes& b) { obj::encode_header_range(b, 1, 2, 0, 256); },
         "01 02 02 00 00 00 00 00 01 00 00"},
        {"range 300 to 301", [](Bytes& b) { obj::encode_header_range(b, 30, 2, 300, 301); },
         "1E 02 02 2C 01 00 00 2D 01 00 00"},
    };
    for (row const& r : rows) {
        // The byte already in the buffer shows that the encoders append and keep what was written
        // before them.
        Bytes b = from_hex("AA");
        r.encode(b);
        EXPECT_EQ(to_hex(b), hex("AA " + r.wire)) << r.name;
    }
}
