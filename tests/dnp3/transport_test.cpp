// Segmenting fragments onto a link and reassembling a master's segments.
#include "lum/dnp3/transport/function.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lum/dnp3/datalink.h"
#include "tables.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;
using lum::dnp3::transport::function;
using lum::dnp3::transport::header;
using namespace dnp3_test;

TEST(Dnp3Transport, HeaderBitsAndSequence) {
    // The arguments are FIN, FIR and the sequence. FIN is 0x80, FIR 0x40 and the sequence the low
    // six bits, so FIN with sequence 3 gives 0x83.
    EXPECT_EQ(header(true, true, 0).get_raw(), 0xC0);
    EXPECT_EQ(header(false, true, 0).get_raw(), 0x40);
    EXPECT_EQ(header(true, false, 3).get_raw(), 0x83);
    // 0x7F is 0111 1111 in binary: FIN clear, FIR set and the largest sequence, 63.
    header h(static_cast<unsigned char>(0x7F));
    EXPECT_FALSE(h.get_final());
    EXPECT_TRUE(h.get_first());
    EXPECT_EQ(h.get_seq_num(), 63);
    Bytes b;
    header(true, false, 5).encode(b);
    EXPECT_EQ(to_hex(b), "85");
    // The extra byte shows that decode takes exactly one byte off the front and leaves the data
    // behind it.
    b.push_back(0x11);
    header d;
    d.decode(b);
    EXPECT_EQ(d.get_raw(), 0x85);
    EXPECT_EQ(to_hex(b), "11");

    // Starting at 62 covers both a plain step and the wrap from 63 to 0, which keeps the number
    // out of the FIR and FIN bits.
    unsigned char seq = 62;
    lum::dnp3::transport::inc_seq_num(seq);
    EXPECT_EQ(seq, 63);
    lum::dnp3::transport::inc_seq_num(seq);
    EXPECT_EQ(seq, 0);
}

TEST(Dnp3Transport, FragmentsAreCutIntoSegments) {
    for (segment_row const& r : segment_rows()) {
        // Size 0 needs its own branch, as binary_input_response subtracts 11 from the size and
        // would wrap around.
        Bytes const fragment = r.fragment_size ? binary_input_response(r.fragment_size) : Bytes();
        Bytes const kept = fragment;
        std::vector<std::string> const frames = transmit_fragment(fragment);
        // This must stop the test on a mismatch, because the loop indexes headers and sizes by
        // frame.
        ASSERT_EQ(frames.size(), r.headers.size()) << r.name;
        Bytes joined;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            Lpdu f;
            Bytes in = from_hex(frames[i]);
            ASSERT_TRUE(f.buildFromBytes(in)) << r.name;
            EXPECT_EQ(f.getFunctionCode(), 4) << r.name;  // UNCONFIRMED USER DATA
            EXPECT_EQ(f.getDest(), master) << r.name;
            Lpdu::UserData data;
            f.getUserData(data);
            // Guards the next lines: front needs a byte to read, and size() - 1 would wrap on
            // empty data.
            ASSERT_FALSE(data.data.empty()) << r.name;
            EXPECT_EQ(data.data.front(), r.headers[i]) << r.name << " segment " << i;
            EXPECT_EQ(data.data.size() - 1, r.sizes[i]) << r.name << " segment " << i;
            // Skips the transport header of each segment, so that joined can be compared with the
            // fragment and a lost, repeated or reordered byte is noticed.
            joined.insert(joined.end(), data.data.begin() + 1, data.data.end());
        }
        EXPECT_EQ(joined, fragment) << r.name;
        EXPECT_EQ(fragment, kept) << r.name << ": the fragment changed";
    }
    // The one-segment row on the wire.
    Bytes const small = from_hex("C0 81 80 00");
    // The first C0 of the data is the transport header (FIR, FIN, sequence 0), the second the
    // fragment's own application control byte. 0x44 is PRM with function 4, DIR being clear for an
    // outstation.
    EXPECT_EQ(transmit_fragment(small),
              std::vector<std::string>{hex(frame(0x44, master, outstation, "C0 C0 81 80 00"))});
}

TEST(Dnp3Transport, LinksAttachAndDetach) {
    // The links can do without a transmit callback because nothing is sent while one is attached.
    lum::dnp3::datalink a(nullptr, 0), b(nullptr, 1);
    function t;
    EXPECT_FALSE(t.has_datalink());
    t.transmit(master, from_hex("C0 81 00 00"));  // no link: nothing, no crash
    t.set_datalink(a);
    EXPECT_TRUE(t.has_datalink());
    // Detaching succeeds only for the link that is attached; asking with another returns false and
    // leaves the attachment alone.
    EXPECT_FALSE(t.clear_datalink(b));
    EXPECT_TRUE(t.has_datalink());
    EXPECT_TRUE(t.clear_datalink(a));
    EXPECT_FALSE(t.has_datalink());
}

TEST(Dnp3Transport, SegmentsAreReassembled) {
    struct segment {
        unsigned short src;
        std::string data;
    };
    struct row {
        char const* name;
        std::vector<segment> segments;
        // True means that this segment finished a fragment, false that more is needed or the
        // segment was dropped.
        std::vector<bool> complete;  // receive()'s answer per segment
        std::string fragment;        // the buffer afterwards
    };
    // The first byte of each segment is its header: 45 is FIR with sequence 5, so 86 (FIN,
    // sequence 6) completes it, while 87 skips a number and empties the buffer. In the row with
    // the old source's last segment, 81 has the right next number but comes from the wrong sender,
    // so the number alone must not be enough.
    std::vector<row> const rows = {
        {"FIR and FIN at once, whatever the sequence", {{master, "C5 AA BB"}}, {true}, "AA BB"},
        {"FIR seq 5, then seq 6 with FIN", {{master, "45 01 02"}, {master, "86 03"}}, {false, true},
         "01 02 03"},
        {"three segments", {{master, "40 01"}, {master, "01 02"}, {master, "82 03"}},
         {false, false, true}, "01 02 03"},
        {"FIR seq 5, then seq 7: abandoned", {{master, "45 01"}, {master, "87 02"}}, {false, false},
         ""},
        {"no FIR while nothing is in progress: dropped", {{master, "81 01"}}, {false}, ""},
        {"the sequence wraps from 63 to 0", {{master, "7F 01"}, {master, "80 02"}}, {false, true},
         "01 02"},
        {"a new FIR starts over", {{master, "40 01"}, {master, "C0 05"}}, {false, true}, "05"},
        {"a complete fragment, then a stray segment empties it",
         {{master, "C0 01"}, {master, "81 02"}}, {true, false}, ""},
        {"the source changes in the middle of a reassembly",
         {{master, "40 01"}, {other_master, "C0 09"}}, {false, true}, "09"},
        {"the old source's last segment after a change: dropped",
         {{master, "40 01"}, {other_master, "40 02"}, {master, "81 03"}}, {false, false, false},
         ""},
        {"a header-only segment is a fragment of nothing", {{master, "C0"}}, {true}, ""},
    };
    for (row const& r : rows) {
        // A new object for each row, so no half-built fragment carries over from the row before.
        function t;
        std::vector<bool> complete;
        // Filled in by receive with the sender's address, and checked after every segment,
        // including the dropped ones.
        unsigned short source = 0;
        for (segment const& s : r.segments) {
            Lpdu::UserData data;
            data.src = s.src;
            data.dest = outstation;
            data.data = from_hex(s.data);
            complete.push_back(t.receive(source, data));
            EXPECT_EQ(source, s.src) << r.name;
        }
        EXPECT_EQ(complete, r.complete) << r.name;
        // The buffer is read after the last segment only, so a completed fragment that a stray
        // segment has emptied is expected as an empty string.
        EXPECT_EQ(to_hex(t.rx_fragment()), hex(r.fragment)) << r.name;
    }
}

TEST(Dnp3Transport, AnEmptySegmentThrowsTheInt) {
    function t;
    unsigned short source = 0;
    Lpdu::UserData first;
    first.src = master;
    first.data = from_hex("40 01");
    // Opens a reassembly, so the empty segment arrives while a fragment is in progress.
    EXPECT_FALSE(t.receive(source, first));
    // Not even a transport header is present, unlike the header-only segment C0, which is accepted
    // as an empty fragment.
    Lpdu::UserData empty;
    empty.src = master;
    // The thrown value is a plain int, which a handler for std::exception would not catch;
    // catching it by hand also lets the test check the value.
    try {
        t.receive(source, empty);
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, lum::dnp3::short_buffer_error);
    }
    EXPECT_EQ(source, master);
}
