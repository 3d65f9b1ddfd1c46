// Every frame of the DNP3 tables, and every answer the data link gave,
// goes into a capture that Debian's tshark decodes: its DNP3 dissector
// must read the same header, transport and application fields and find
// no bad CRC, no malformed packet and no error.  The deliberately damaged
// frames go into a second capture, where it must notice them.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "lum/dnp3/lpdu.h"
#include "tables.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;
using namespace dnp3_test;

namespace {

void write_frames(std::string const& path, std::vector<std::string> const& frames) {
    std::vector<std::string> packets;
    unsigned id = 0;
    for (auto const& f : frames)
        packets.push_back(udp_packet(from_hex(f), id++));
    write_pcap(path, packets);
}

// tshark's fields, one line per packet.
char const* const fields[] = {"frame.protocols", "dnp3.len", "dnp3.ctl", "dnp3.ctl.prifunc",
                              "dnp3.ctl.secfunc", "dnp3.dst", "dnp3.src", "dnp3.tr.ctl",
                              "dnp3.al.func", "dnp.hdr.CRC.status", "dnp.data_chunk.CRC.status",
                              "_ws.malformed", "_ws.expert.severity", "_ws.expert.message"};
enum field { protocols, len, ctl, prifunc, secfunc, dst, src, tr_ctl, al_func, hdr_crc, chunk_crc,
             malformed, severity, message, field_count };

std::vector<std::vector<std::string>> decode(std::string const& path) {
    return tshark_fields(path, std::vector<std::string>(std::begin(fields), std::end(fields)));
}

// What our own parser reads from the frame, for comparison.
struct expected {
    unsigned len, ctl, function, dest, src;
    int transport = -1;     // first user-data byte
    int application = -1;  // function of a fragment that ends in this frame
};

// Adds a frame once (the tables repeat many).
void add(std::vector<std::string>& frames, std::set<std::string>& seen, std::string const& f) {
    if (seen.insert(hex(f)).second)
        frames.push_back(hex(f));
}

}  // namespace

TEST(Dnp3Tshark, DecodesEveryFrameOfTheTablesCleanly) {
    std::vector<std::string> frames;
    std::set<std::string> seen;
    for (auto const& r : frame_rows())
        add(frames, seen, r.wire);
    for (auto const& r : assembly_rows())
        for (auto const& f : r.frames)
            add(frames, seen, f);
    for (auto const& r : link_rows()) {
        std::vector<std::string> wire;
        run_link_row(r, &wire);
        for (auto const& f : wire)
            add(frames, seen, f);
    }
    // Multi-segment fragments stay in order, so the dissector can join them.
    std::vector<std::string> segmented;
    for (auto const& r : segment_rows())
        if (r.fragment_size)
            for (auto const& f : transmit_fragment(binary_input_response(r.fragment_size)))
                segmented.push_back(f);
    frames.insert(frames.end(), segmented.begin(), segmented.end());

    std::vector<expected> want;
    for (auto const& f : frames) {
        Lpdu parsed;
        Bytes in = from_hex(f);
        ASSERT_TRUE(parsed.buildFromBytes(in)) << f;
        Bytes const& b = parsed.getBytes();
        expected e{parsed.getLenField(), b[3], parsed.getFunctionCode(), parsed.getDest(),
                   parsed.getSrc()};
        Lpdu::UserData data;
        parsed.getUserData(data);
        bool const carries_data = parsed.getPrimaryBit() && (e.function == 3 || e.function == 4);
        if (carries_data && !data.data.empty()) {
            e.transport = data.data[0];
            bool const fin = data.data[0] & 0x80, fir = data.data[0] & 0x40;
            if (fin && fir && data.data.size() >= 3)
                e.application = data.data[2];
            else if (fin)
                e.application = 0x81;  // the segmented responses
        }
        want.push_back(e);
    }

    std::string const path = "/tmp/dnp3-tables.pcap";
    write_frames(path, frames);
    auto const got = decode(path);
    ASSERT_EQ(got.size(), frames.size()) << "tshark decoded another number of packets";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto const& g = got[i];
        expected const& e = want[i];
        std::string const where = "packet " + std::to_string(i + 1) + ": " + frames[i];
        EXPECT_NE(g[protocols].find("dnp3"), std::string::npos) << where;
        EXPECT_EQ(number(g[len]), e.len) << where;
        EXPECT_EQ(number(g[ctl]), e.ctl) << where;
        EXPECT_EQ(number(g[(e.ctl & Lpdu::prm_bit) ? prifunc : secfunc]), e.function) << where;
        EXPECT_EQ(number(g[dst]), e.dest) << where;
        EXPECT_EQ(number(g[src]), e.src) << where;
        if (e.transport >= 0) {
            EXPECT_EQ(number(g[tr_ctl]), unsigned(e.transport)) << where;
        }
        if (e.application >= 0) {
            EXPECT_EQ(number(g[al_func]), unsigned(e.application)) << where;
        }
        EXPECT_EQ(g[hdr_crc], "1") << where << ": header CRC not good";
        for (auto const& status : split(g[chunk_crc]))
            EXPECT_EQ(status, "1") << where << ": block CRC not good";
        // tshark 4.0 reads a transport byte after every header-only frame
        // but RESET LINK STATES, ACK, REQUEST LINK STATUS and LINK STATUS
        // (it tests the function code alone), so a correct header-only
        // NACK or TEST LINK STATES runs past the end there.
        bool const dissector_wants_data = e.len == Lpdu::min_len_field && e.function != 0 &&
                                          e.function != 9 && e.function != 11;
        if (dissector_wants_data)
            continue;
        EXPECT_EQ(g[malformed], "") << where;
        for (auto const& s : split(g[severity]))
            EXPECT_LT(number(s), pi_error) << where << ": " << g[message];
    }
}

TEST(Dnp3Tshark, NoticesTheDamagedFrames) {
    std::string const path = "/tmp/dnp3-damaged.pcap";
    write_frames(path, {bad_header_frame, bad_block_frame()});
    auto const got = decode(path);
    ASSERT_EQ(got.size(), 2u);
    // A header whose CRC fails is not taken for DNP3 at all.
    EXPECT_EQ(got[0][protocols].find("dnp3"), std::string::npos) << got[0][protocols];
    // A bad block is decoded and flagged.
    EXPECT_NE(got[1][protocols].find("dnp3"), std::string::npos);
    EXPECT_EQ(got[1][hdr_crc], "1");
    std::vector<std::string> const blocks = split(got[1][chunk_crc]);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back(), "0") << "the last block's CRC is not flagged bad";
    EXPECT_NE(got[1][message].find("Checksum incorrect"), std::string::npos) << got[1][message];
}
