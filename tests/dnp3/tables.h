// The tables the DNP3 tests share with the capture that tshark decodes:
// frames, the data link's rows and the transport's segments.
#pragma once

#include <string>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/datalink.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/transport/function.h"
#include "wire.h"

namespace dnp3_test {

// Addresses travel low byte first, so outstation 1 is 01 00 on the wire and master 0x0400 is 00
// 04. In 05 64 05 C0 01 00 00 04 the destination comes first and the source second.
constexpr unsigned short outstation = 1;
constexpr unsigned short master = 0x0400;
constexpr unsigned short other_master = 0x0500;
constexpr unsigned short other_outstation = 2;

// Joins n copies with single spaces and no space at either end, so the result can be appended to
// other hex text; n of 0 gives an empty string.
inline std::string repeat(std::string const& hex_byte, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? " " : "") + hex_byte;
    return out;
}

// Application payloads a dissector decodes cleanly.
inline std::string const read_request_16 = "C0 C1 01 01 00 00 00 07 0A 00 00 00 03 3C 01 06";
// The leading C0 is the transport header (FIR and FIN set, sequence 0), so this payload is a whole
// fragment in one segment. The application bytes start at C2.
inline std::string const read_class0 = "C0 C2 01 3C 01 06";
inline std::string const response_17 = "C0 C1 81 80 00 01 02 00 00 06 01 81 01 81 01 81 01";
// The same two on the wire.
inline std::string const read_request_16_frame =
    "05 64 15 F3 01 00 00 04 ED 8E C0 C1 01 01 00 00 00 07 0A 00 00 00 03 3C 01 06 FA 5B";
// LEN is 0x16, which is 22: five bytes of control and addresses plus 17 of user data. The first 16
// data bytes are followed by their CRC 7F DB, and the last byte 01 has its own CRC A1 C9.
inline std::string const response_17_frame =
    "05 64 16 44 00 04 01 00 2A F1 C0 C1 81 80 00 01 02 00 00 06 01 81 01 81 01 81 7F DB 01 A1 C9";
// Ten bytes of headers and 240 of points give 250, the most one frame can carry because LEN is a
// single byte: 5 + 250 = 255. The stop index EF is 239, matching the 240 points counted from 0, so
// the two must change together.
inline std::string const response_250 = "C0 C2 81 00 00 01 02 00 00 EF " + repeat("81", 240);

// A response fragment of `total` bytes: header, then binary inputs with
// flags (g1v2, two-byte start and stop) filling the rest.
inline Bytes binary_input_response(std::size_t total) {
    // Nine fixed bytes and the two-byte stop index make 11, so total must be at least 12: a
    // smaller value leaves no point to describe and wraps the unsigned arithmetic. The leading C0
    // is the application control byte; the transport header is not part of this fragment.
    std::size_t const objects = total - 11;
    Bytes b = from_hex("C0 81 00 00 01 02 01 00 00");
    std::size_t const stop = objects - 1;
    // The stop index goes out low byte first. For a total of 700 there are 689 points, stop is 688
    // or 0x02B0, and the bytes are B0 02.
    b.push_back(static_cast<unsigned char>(stop & 0xFF));
    b.push_back(static_cast<unsigned char>(stop >> 8));
    // Alternating values make neighbouring points differ, so bytes lost or swapped by an odd
    // distance show up in a comparison.
    for (std::size_t i = 0; i < objects; ++i)
        b.push_back(i % 2 ? 0x81 : 0x01);
    return b;
}

// ---------------------------------------------------------------- frames

struct frame_row {
    char const* name;
    // With the function these make up the control byte: DIR 0x80, PRM 0x40, FCB 0x20, FCV 0x10 and
    // the function in the low four bits. All four set with function 3 gives F3.
    bool dir, prm, fcb, fcv;
    unsigned char function;
    unsigned short dest, src;
    std::string user;  // hex
    std::string wire;  // hex
};

// The rows are built on the first call and kept, so the reference stays valid and callers share
// one table. In the 250-byte row the data fills 16 blocks, the last with 10 bytes, so the length
// is 10 + 250 + 16 * 2 = 292.
inline std::vector<frame_row> const& frame_rows() {
    static std::vector<frame_row> const rows = {
        {"RESET LINK STATES from master 0x0400 to outstation 1", true, true, false, false, 0,
         outstation, master, "", "05 64 05 C0 01 00 00 04 E9 21"},
        {"LINK STATUS from the outstation", false, false, false, false, 11, master, outstation,
         "", "05 64 05 0B 00 04 01 00 5A 96"},
        {"REQUEST LINK STATUS from the outstation", false, true, false, false, 9, master,
         outstation, "", frame(0x49, master, outstation)},
        {"16 bytes of user data: LEN 21, one block, 28 bytes", true, true, true, true, 3,
         outstation, master, read_request_16, read_request_16_frame},
        {"17 bytes: a full block and a block of one, 31 bytes", false, true, false, false, 4,
         master, outstation, response_17, response_17_frame},
        {"250 bytes: LEN 255, 292 bytes", false, true, false, false, 4, master, outstation,
         response_250, frame(0x44, master, outstation, response_250)},
    };
    return rows;
}

// Inputs to frame assembly, each fed whole, byte by byte and cut at every
// point: always the same frames come out.
struct assembly_row {
    // The name labels the row; input may hold junk and damaged frames, while frames lists just
    // those that must come out, in order. An empty list means that nothing may come out.
    char const* name;
    std::string input;
    std::vector<std::string> frames;
};

inline std::string const reset_frame = "05 64 05 C0 01 00 00 04 E9 21";
// Deliberately damaged frames: the header's CRC, and the last block's.
inline std::string const bad_header_frame = "05 64 05 C0 01 00 00 04 E9 22";
// Replaces the last two hex digits, turning the closing CRC FA 5B into FA 5C. The header and its
// CRC stay intact, so the damage can be found only once the data block has been read. This relies
// on the source string having no trailing space.
inline std::string bad_block_frame() {
    std::string const& f = read_request_16_frame;
    return f.substr(0, f.size() - 2) + "5C";
}

inline std::vector<assembly_row> assembly_rows() {
    std::vector<assembly_row> rows;
    // Each good frame fed alone must come out unchanged.
    for (auto const& f : frame_rows())
        rows.push_back({f.name, f.wire, {f.wire}});
    std::string const& f16 = read_request_16_frame;
    std::string const bad_block = bad_block_frame();
    // The junk holds 64 05, the start bytes in the wrong order, and its last 05 is followed by the
    // frame's own 05. A scanner that gives up on both bytes after a failed 05 would miss the real
    // start.
    rows.push_back({"garbage before 05 64 is skipped", "FF 00 64 05 " + reset_frame, {reset_frame}});
    rows.push_back({"a lone garbage byte is consumed", "FF", {}});
    // The bytes are one junk byte and the reset frame; the split between 05 and 64 arises when the
    // input is fed in pieces.
    rows.push_back({"05 ending one chunk, 64 starting the next", "AA 05 64 05 C0 01 00 00 04 E9 21",
                    {reset_frame}});
    rows.push_back({"two frames in one input", reset_frame + " " + f16, {reset_frame, f16}});
    rows.push_back({"bad header CRC dropped", bad_header_frame, {}});
    rows.push_back({"bad header CRC, then a good frame", bad_header_frame + " " + reset_frame,
                    {reset_frame}});
    rows.push_back({"bad block CRC dropped", bad_block, {}});
    rows.push_back({"bad block CRC, then a good frame", bad_block + " " + reset_frame, {reset_frame}});
    // LEN counts the control byte and both addresses, so 5 is the smallest valid value even
    // without user data.
    rows.push_back({"LEN 4 dropped", frame(0xC0, outstation, master, "", 4), {}});
    // Read from the first 05 64, the header takes 05 as LEN and 64 as control, and its CRC fails.
    // The real frame begins two bytes in, so the search has to resume inside the rejected header
    // and not after its ten bytes.
    rows.push_back({"junk 05 64 directly before a real frame", "05 64 " + reset_frame,
                    {reset_frame}});
    // The false header 05 64 05 takes its other seven bytes from the first real frame. Dropping
    // all ten would lose that frame, and just one of the two would come out.
    rows.push_back({"a real frame starting inside a bad header",
                    "05 64 05 " + reset_frame + " " + reset_frame, {reset_frame, reset_frame}});
    return rows;
}

// ---------------------------------------------------------------- data link

// Records every frame a link sends.
struct recorder {
    // The frame is kept as hex text, so nothing refers to it after the call returns.
    void sent(int link, lum::dnp3::Lpdu const& frame) {
        links.push_back(link);
        frames.push_back(to_hex(frame.getBytes()));
    }
    // The pointer leads to a member bound to this very object, so the recorder must outlive the
    // link that gets it and must not be moved meanwhile. Users declare it before the link, which
    // makes it the last to be destroyed.
    lum::dnp3::datalink::transmit_callback* callback() { return &callback_; }

    std::vector<int> links;
    std::vector<std::string> frames;

private:
    lum::callbacks::member_translator_2<int, lum::dnp3::Lpdu const&, recorder,
                                        void (recorder::*)(int, lum::dnp3::Lpdu const&)>
        callback_{*this, &recorder::sent};
};

// A master's frame to the outstation (or `dest`).
inline std::string from_master(unsigned control, std::string const& user = "",
                               unsigned dest = outstation, unsigned src = master) {
    return frame(control, dest, src, user);
}

// Control bytes of a master's primary frames: DIR and PRM set.
constexpr unsigned rls = 0xC0, rls_fcv = 0xD0;
// The suffix names the bits added to DIR and PRM: FCV adds 0x10 and FCB 0x20. TEST LINK STATES is
// function 2, so FCB 1 gives C0 + 20 + 10 + 02 = F2 and FCB 0 gives D2. The forms without FCV are
// ones the link must ignore.
constexpr unsigned test_fcb1 = 0xF2, test_fcb0 = 0xD2, test_no_fcv = 0xC2;
constexpr unsigned conf_fcb1 = 0xF3, conf_fcb0 = 0xD3, conf_no_fcv = 0xC3;
constexpr unsigned unconf = 0xC4, unconf_fcv = 0xD4;
constexpr unsigned status_req = 0xC9, status_req_fcv = 0xD9;

// The outstation's answers.
inline std::string ack_to(unsigned dest) { return frame(0x00, dest, outstation); }
// Answers have DIR and PRM clear, so the control byte equals the function code.
inline std::string nack_to(unsigned dest) { return frame(0x01, dest, outstation); }
inline std::string link_status_to(unsigned dest) { return frame(0x0B, dest, outstation); }

// A starting history, one frame, and everything the link must show afterwards. The fields from
// reset on are the state after the frame, not before it.
struct link_row {
    std::string name;
    std::vector<std::string> before;  // frames that set up the state
    std::string frame;
    std::string answer;  // hex of what the link sent for `frame`
    std::string up;      // user data passed up
    bool reset;
    // The FCB the link expects next: 1 after a reset, then toggled by each accepted frame that
    // uses it. Before a reset the rows expect 0.
    int fcb;
    // The remote address follows a frame sent to the outstation's own address, whereas a broadcast
    // changes the association alone.
    unsigned remote;
    unsigned association;  // the association's address afterwards
};

// The association's address while no frame for this station has arrived.
constexpr unsigned no_address = 0xFFFF;

// Confirmed data shows the FCB at work: after a reset 1 is expected, a frame with FCB 1 is passed
// up and flips it to 0. The same frame again no longer matches, so it is acknowledged, in case the
// first ACK was lost, but not passed up twice. A frame with FCB 0 is then new and flips it back to
// 1.
inline std::vector<link_row> link_rows() {
    std::string const rq = read_request_16;
    std::string const r0 = read_class0;
    std::vector<link_row> rows = {
        {"RESET LINK STATES: ACK", {}, from_master(rls), ack_to(master), "", true, 1, master, master},
        {"RESET LINK STATES with FCV: ignored", {}, from_master(rls_fcv), "", "", false, 0, master,
         master},
        {"RESET LINK STATES to 0xFFFF: reset, no ACK", {}, from_master(rls, "", 0xFFFF), "", "",
         true, 1, master, master},
        {"CONFIRMED USER DATA FCB 1 after reset: ACK, passed up", {from_master(rls)},
         from_master(conf_fcb1, rq), ack_to(master), rq, true, 0, master, master},
        {"the same frame again: ACK, not passed up", {from_master(rls), from_master(conf_fcb1, rq)},
         from_master(conf_fcb1, rq), ack_to(master), "", true, 0, master, master},
        {"the next with FCB 0: ACK, passed up", {from_master(rls), from_master(conf_fcb1, rq)},
         from_master(conf_fcb0, rq), ack_to(master), rq, true, 1, master, master},
        {"CONFIRMED USER DATA before any reset: NACK", {}, from_master(conf_fcb1, rq),
         nack_to(master), "", false, 0, master, master},
        {"CONFIRMED USER DATA without FCV: ignored", {from_master(rls)},
         from_master(conf_no_fcv, rq), "", "", true, 1, master, master},
        {"CONFIRMED USER DATA to 0xFFFF after reset: ignored", {from_master(rls)},
         from_master(conf_fcb1, rq, 0xFFFF), "", "", true, 1, master, master},
        {"TEST LINK STATES with the expected FCB: ACK, FCB toggles", {from_master(rls)},
         from_master(test_fcb1), ack_to(master), "", true, 0, master, master},
        {"TEST LINK STATES with the wrong FCB: no answer", {from_master(rls)},
         from_master(test_fcb0), "", "", true, 1, master, master},
        {"TEST LINK STATES without FCV: ignored", {from_master(rls)}, from_master(test_no_fcv),
         "", "", true, 1, master, master},
        {"TEST LINK STATES before reset: NACK", {}, from_master(test_fcb1), nack_to(master), "",
         false, 0, master, master},
        {"UNCONFIRMED USER DATA: passed up, no answer", {}, from_master(unconf, r0), "", r0, false,
         0, master, master},
        {"UNCONFIRMED USER DATA with FCV: ignored", {}, from_master(unconf_fcv, r0), "", "", false,
         0, master, master},
        {"UNCONFIRMED USER DATA to 0xFFFF: passed up, remote kept", {},
         from_master(unconf, r0, 0xFFFF, other_master), "", r0, false, 0, master, other_master},
        {"REQUEST LINK STATUS: LINK STATUS", {}, from_master(status_req), link_status_to(master),
         "", false, 0, master, master},
        {"REQUEST LINK STATUS with FCV: ignored", {}, from_master(status_req_fcv), "", "", false,
         0, master, master},
        {"REQUEST LINK STATUS to 0xFFFE: answered to the requester", {},
         from_master(status_req, "", 0xFFFE, other_master), link_status_to(other_master), "",
         false, 0, master, other_master},
        {"a new master's frame to us: the remote follows it", {},
         from_master(status_req, "", outstation, other_master), link_status_to(other_master), "",
         false, 0, other_master, other_master},
        {"a frame to another station: ignored, addresses kept", {},
         from_master(status_req, "", other_outstation, other_master), "", "", false, 0, master,
         no_address},
        {"a reset to another station after ours: ours stands", {from_master(rls)},
         from_master(rls, "", other_outstation, other_master), "", "", true, 1, master, master},
        {"a secondary frame from the master changes nothing", {}, frame(0x80, outstation, master),
         "", "", false, 0, master, master},
    };
    // These are the function codes left over from the rows above, which cover 0, 2, 3, 4 and 9.
    // The reset beforehand gives known state to preserve, and the attached data would show up in
    // the result if an unknown function were passed on.
    for (unsigned fc : {1u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        rows.push_back({"function " + std::to_string(fc) + ": ignored", {from_master(rls)}, from_master(0xC0 | fc, r0), "",
                        "", true, 1, master, master});
    }
    return rows;
}

// What the link really did, with the same meanings as the last six fields of link_row, so the two
// compare field by field.
struct link_result {
    std::string answer;
    std::string up;
    bool reset;
    int fcb;
    unsigned remote;
    unsigned association;
};

// Feeds the row to a fresh link (outstation 1, remote 0x0400) and, when
// asked, collects every frame on the wire both ways.
inline link_result run_link_row(link_row const& r, std::vector<std::string>* wire = nullptr) {
    recorder rec;
    lum::dnp3::datalink link(rec.callback(), 0);
    link.setup(outstation, master, 10, 30000, false);
    link.reset(true);
    std::string const id = "T:10.0.0.1";
    // Feeds until the input is used up, since one call may stop before the end. The loop ends only
    // because receive takes bytes out of the buffer. The returned reference is read at once,
    // before the next call can change what it refers to.
    auto feed = [&](std::string const& f) {
        Bytes in = from_hex(f);
        std::string up;
        while (!in.empty()) {
            auto& data = link.receive(in, id);
            up = join({up, to_hex(data.data)});
        }
        return up;
    };
    for (auto const& f : r.before)
        feed(f);
    // Marks where the answers to the setup frames end. With one reset in before, its ACK is entry
    // 0 and the mark is 1, so answer holds only what r.frame caused.
    std::size_t const sent_before = rec.frames.size();
    link_result out;
    out.up = feed(r.frame);
    out.answer = join(std::vector<std::string>(rec.frames.begin() + sent_before, rec.frames.end()));
    out.reset = link.is_reset();
    out.fcb = link.get_expected_fcb();
    out.remote = link.get_remote_address();
    out.association = link.get_association().address;
    // The frames are appended to what the caller already has, incoming ones first and then all
    // answers, those to the setup frames included. The order is therefore not the order in time.
    if (wire) {
        wire->insert(wire->end(), r.before.begin(), r.before.end());
        wire->push_back(r.frame);
        wire->insert(wire->end(), rec.frames.begin(), rec.frames.end());
    }
    return out;
}

// ---------------------------------------------------------------- transport

struct segment_row {
    char const* name;
    // Bytes of the fragment before any transport header is added; 0 stands for an empty fragment.
    std::size_t fragment_size;
    std::vector<unsigned> headers;  // transport header of each segment
    std::vector<std::size_t> sizes; // data bytes behind each header
};

// A segment carries at most 233 fragment bytes behind its header. So 700 is 3 * 233 + 1, with
// headers 40 (FIR, sequence 0), 01, 02 and 83 (FIN, sequence 3). The sizes 233 and 234 sit on
// either side of the first cut.
inline std::vector<segment_row> const& segment_rows() {
    static std::vector<segment_row> const rows = {
        {"233 bytes: one segment", 233, {0xC0}, {233}},
        {"234 bytes: two segments", 234, {0x40, 0x81}, {233, 1}},
        {"700 bytes: four segments", 700, {0x40, 0x01, 0x02, 0x83}, {233, 233, 233, 1}},
        {"an empty fragment sends nothing", 0, {}, {}},
    };
    return rows;
}

// The frames a fragment becomes on a link.
inline std::vector<std::string> transmit_fragment(Bytes const& fragment) {
    // The recorder, link and transport are new for each call, so numbering starts at 0, as the
    // rows' headers require. The declaration order matters too: each object is used by the next
    // and is destroyed after it.
    recorder rec;
    lum::dnp3::datalink link(rec.callback(), 0);
    link.setup(outstation, master, 10, 30000, false);
    lum::dnp3::transport::function transport;
    transport.set_datalink(link);
    // The destination is given here, while the source address comes from the link's setup. No link
    // reset is needed, because the segments go out as unconfirmed user data.
    transport.transmit(master, fragment);
    return rec.frames;
}

}  // namespace dnp3_test
