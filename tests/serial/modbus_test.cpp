// The Modbus gateway's parts on their own: the RTU answer lengths, the
// CRC and LRC (against pymodbus's), the MBAP assembly, the framer's
// serial side with a line the test plays (answers, silence, garbage, late
// answers, broadcasts, a full queue, a take-over), the records, and the
// network side's idle time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "field_rig.h"
#include "lum/serial/filter/modbus/framer.h"
#include "lum/serial/filter/modbus/serial_framing.h"
#include "lum/serial/modbus/gateway.h"
#include "support/checks.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
namespace mb = lum::serial::filter::modbus;

// Returns the length the framer works out for an answer that begins with these bytes, given as
// spaced hex text; -1 means the bytes so far do not settle it.
int estimate(std::string const& hex_text) {
    std::string const b = hex(hex_text);
    return mb::modbus_response_estimate_length(reinterpret_cast<unsigned char const*>(b.data()),
                                               static_cast<int>(b.size()));
}

TEST(ModbusFraming, AnswerLengths) {
    // Where the third byte is a byte count, the length is that count plus 5: unit, function, the
    // count itself and two CRC bytes. So 01 03 14 gives 20 + 5 = 25, while 01 01 alone gives -1
    // because its count has not come yet. A function code with the top bit set is an exception
    // answer of 5 bytes. Codes such as 08 and 2B stay at -1, and for those the framer has to wait
    // for silence.
    struct row {
        char const* frame;
        int length;
    } const rows[] = {
        {"", -1}, {"01", -1},
        {"01 83", 5}, {"01 90 02", 5},
        {"01 01", -1}, {"01 01 02", 7}, {"01 02 01", 6}, {"01 03 14", 25}, {"01 04 00", 5},
        {"01 0C 08", 13}, {"01 11 05", 10}, {"01 14 06", 11}, {"01 15 06", 11}, {"01 17 02", 7},
        {"01 18 04", 9},
        {"01 05", 8}, {"01 06", 8}, {"01 0B", 8}, {"01 0F", 8}, {"01 10", 8},
        {"01 07", 5}, {"01 16", 10},
        {"01 00", -1}, {"01 08", -1}, {"01 09", -1}, {"01 0A", -1}, {"01 0D", -1}, {"01 0E", -1},
        {"01 12", -1}, {"01 13", -1}, {"01 19", -1}, {"01 2B 0E", -1}, {"01 7F", -1},
    };
    for (row const& r : rows)
        EXPECT_EQ(estimate(r.frame), r.length) << r.frame;
}

// Formats the CRC as four upper-case digits, the form the Python script prints. The high byte is
// the one sent first, so C5CD goes out as C5 CD.
std::string crc_hex(std::string const& b) {
    std::uint16_t const c =
        mb::modbus_crc16(reinterpret_cast<unsigned char const*>(b.data()), static_cast<int>(b.size()));
    char t[8];
    std::snprintf(t, sizeof t, "%04X", c);
    return t;
}

// Kept as a number because it is compared in decimal with Python's output and printed as two hex
// digits by ascii().
int lrc_of(std::string const& b) {
    return mb::modbus_lrc(reinterpret_cast<unsigned char const*>(b.data()), static_cast<int>(b.size()));
}

TEST(ModbusFraming, CrcAndLrcAgreeWithPymodbus) {
    EXPECT_EQ(crc_hex(hex("01 03 00 00 00 0A")), "C5CD");
    // The lengths run from one byte to 253, and the last frame repeats a byte with its top bit
    // set, so a sign-extended char would change the result.
    std::vector<std::string> frames = {hex("01 03 00 00 00 0A"), hex("11 06 00 01 00 03"),
                                       hex("FF"), hex("00 00"), std::string(253, '\xA5')};
    // Prints one line for each argument, in the same "CRC LRC" form in which the expected text is
    // built below. The script holds only single quotes, because the shell command wraps it in
    // double quotes.
    std::string script =
        "from pymodbus.utilities import computeCRC, computeLRC\n"
        "import sys\n"
        "for h in sys.argv[1:]:\n"
        "    b = bytes.fromhex(h)\n"
        "    print('%04X %d' % (computeCRC(b), computeLRC(b)))\n";
    std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    for (auto const& f : frames) {
        // to_hex() puts spaces between the bytes. Left in, they would make the shell pass each
        // byte as an argument of its own, and Python would print a line per byte instead of one
        // per frame.
        std::string h = to_hex(f);
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        command += " " + h;
    }
    std::string const out = lum::test::command_output(command);
    std::string ours;
    for (auto const& f : frames)
        ours += crc_hex(f) + " " + std::to_string(lrc_of(f)) + "\n";
    // The texts are compared whole, so a Python that did not start, or printed too few lines, also
    // shows up as a difference.
    EXPECT_EQ(out, ours);
}

// The framer with its connections captured; the test is the line.
class framer_rig {
public:
    // The record has to be in the store before update() reads it, and the wires are attached
    // before net_up() so that whatever the framer sends has somewhere to go.
    explicit framer_rig(std::string const& record = "") {
        if (!record.empty())
            store.set("ss-modbus-framer-S0", record);
        framer.update();
        out.attach(framer);
        net_up();
    }
    // Plays the arrival of a client, then forgets what the framer sent because of it, so that a
    // test counts frames from zero.
    void net_up() {
        message m(msg_net_up);
        framer.status_message_in(m);
        out.clear();
    }
    // Bytes as one read from the TCP client; a read may hold part of a request or several of them.
    void client(std::string const& b) {
        handle h = out.buffer(b);
        framer.net_data_in(h);
    }
    // Bytes as one read from the serial line. The framer may need several such reads to complete
    // an answer.
    void line(std::string const& b) {
        handle h = out.buffer(b);
        framer.serial_data_in(h);
    }
    // An empty read is how the framer learns that its read time-out has run out. No real time
    // passes, so the tests drive time-outs by calling this.
    void silence() { line(""); }
    // The read time-out now asked for.
    int timeout() const {
        // Takes the argument of the newest time-out message sent to the port, or -1 if none was
        // captured. The framer asks for 0 when it no longer waits for anything.
        auto const t = out.port.args(msg_port_read_timeout);
        return t.empty() ? -1 : t.back();
    }

    // Members are constructed in this order: the framer is built from the store and the pool, so
    // both must stand before it.
    record_store store;
    lum::buffers::pool pool{"modbus", test_buckets};
    mb::framer framer{store.agent(), "S0", pool};
    wires out{pool};
};

// A Modbus TCP request: transaction, unit, PDU.
std::string request(int transaction, int unit, std::string const& pdu_hex) {
    // Builds the seven header bytes, then the PDU. The transaction goes high byte first and the
    // protocol id is 0.
    std::string const pdu = hex(pdu_hex);
    std::string r;
    r += static_cast<char>(transaction >> 8);
    r += static_cast<char>(transaction);
    r += '\0';
    r += '\0';
    // The length field counts the unit byte as well as the PDU, so the 5 bytes of read_10 give a
    // length of 6.
    int const length = static_cast<int>(pdu.size()) + 1;
    r += static_cast<char>(length >> 8);
    r += static_cast<char>(length);
    r += static_cast<char>(unit);
    return r + pdu;
}

// The RTU frame of unit and PDU, its CRC appended.
std::string rtu(int unit, std::string const& pdu_hex) {
    std::string f = std::string(1, static_cast<char>(unit)) + hex(pdu_hex);
    std::uint16_t const c =
        mb::modbus_crc16(reinterpret_cast<unsigned char const*>(f.data()), static_cast<int>(f.size()));
    // High byte first, because modbus_crc16() returns the value already in line order: C5CD must
    // end the frame as C5 CD.
    f += static_cast<char>(c >> 8);
    f += static_cast<char>(c & 0xFF);
    return f;
}

// PDUs only, without unit or checksum, so that the same text serves for TCP, RTU and ASCII. This
// one is function 3 for ten registers from address 0.
std::string const read_10 = "03 00 00 00 0A";
// The count 14 hex is 20 bytes, ten registers holding 1 to 10. As an RTU frame it has 1 + 22 + 2 =
// 25 bytes.
std::string const answer_10 = "03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A";

TEST(ModbusFramer, AnRtuRequestAndItsAnswer) {
    framer_rig r;
    r.client(request(0x1234, 1, read_10));
    ASSERT_EQ(r.out.to_serial.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_serial[0]), "01 03 00 00 00 0A C5 CD");
    // The default response time-out, which holds until the first byte of the answer comes; after
    // that the shorter framing time-out of 50 applies.
    EXPECT_EQ(r.timeout(), 1000);
    std::string const a = rtu(1, answer_10);
    // Seven of 25 bytes include the byte count, so the framer knows that 18 more are due and must
    // hold back the part answer.
    r.line(a.substr(0, 7));   // not all there yet
    EXPECT_TRUE(r.out.to_net.empty());
    EXPECT_EQ(r.timeout(), 50);
    r.line(a.substr(7));
    ASSERT_EQ(r.out.to_net.size(), 1u);
    // The client's transaction 12 34 comes back, and the length 17 hex is 23: the unit and 22
    // bytes of PDU. The CRC is not passed on.
    EXPECT_EQ(to_hex(r.out.to_net[0]), to_hex(hex("12 34 00 00 00 17 01 ") + hex(answer_10)));
    EXPECT_EQ(r.timeout(), 0);
    EXPECT_EQ(r.framer.packets_in_queue(), 0);
}

TEST(ModbusFramer, RequestsSplitOrTogetherGiveTheSameFrames) {
    std::string const stream = request(1, 1, read_10) + request(2, 2, "06 00 01 00 03") +
                               request(3, 3, "01 00 13 00 25");
    // The same 36 bytes come in one read, byte by byte, and in three pieces. The piece ends fall
    // inside the first header (after 5 bytes) and 2 bytes into the second request (after 14), so
    // neither a header nor a request may depend on the read boundaries.
    std::vector<std::vector<std::string>> splits = {{stream}, {}, {}};
    for (char c : stream)
        splits[1].push_back(std::string(1, c));
    splits[2] = {stream.substr(0, 5), stream.substr(5, 9), stream.substr(14)};
    for (auto const& reads : splits) {
        framer_rig r;
        for (auto const& read : reads)
            r.client(read);
        // one at a time: the next goes when the one before is answered
        ASSERT_EQ(r.out.to_serial.size(), 1u);
        // The length of this answer is known from its count, so it is complete without a silence
        // and the second request goes out at once.
        r.line(rtu(1, answer_10));
        ASSERT_EQ(r.out.to_serial.size(), 2u);
        EXPECT_EQ(r.out.to_serial[1], rtu(2, "06 00 01 00 03"));
        r.line(rtu(2, "06 00 01 00 03"));
        ASSERT_EQ(r.out.to_serial.size(), 3u);
        EXPECT_EQ(r.out.to_serial[2], rtu(3, "01 00 13 00 25"));
        // Two answers, as the third request is on the line and still unanswered.
        EXPECT_EQ(r.out.to_net.size(), 2u);
    }
}

TEST(ModbusFramer, HeadersThatAreDropped) {
    // A bad header is dropped without any reply to the client. The length must cover the unit and
    // at least a function code, and may be at most 260; 01 05 hex is 261.
    struct row {
        char const* name;
        std::string header;   // 7 bytes, dropped
    } const rows[] = {
        {"protocol id 1", hex("00 01 00 01 00 06 01")},
        {"length 0", hex("00 01 00 00 00 00 01")},
        {"length 1", hex("00 01 00 00 00 01 01")},
        {"length 261", hex("00 01 00 00 01 05 01")},
    };
    for (row const& w : rows) {
        SCOPED_TRACE(w.name);
        framer_rig r;
        // the next 7 bytes are a header again
        r.client(w.header + request(9, 1, read_10));
        EXPECT_TRUE(r.out.to_net.empty());
        ASSERT_EQ(r.out.to_serial.size(), 1u);
        EXPECT_EQ(to_hex(r.out.to_serial[0]), "01 03 00 00 00 0A C5 CD");
    }
    // the longest that is taken: length 260
    std::string pdu = "10";
    // Function code plus 258 bytes makes a PDU of 259, and with the unit the length field is
    // exactly 260.
    for (int i = 0; i < 258; ++i)
        pdu += " 00";
    framer_rig r;
    r.client(request(9, 1, pdu));
    ASSERT_EQ(r.out.to_serial.size(), 1u);
    EXPECT_EQ(r.out.to_serial[0], rtu(1, pdu));
}

TEST(ModbusFramer, ASilentDeviceIsAskedThreeTimesThenException11) {
    framer_rig r("m=0;r=200;f=20;a=2");
    // Both requests come in one read. The second must wait behind the first through all of its
    // retries.
    r.client(request(0x0102, 5, read_10) + request(0x0103, 6, read_10));
    // With a=2 the request is sent once and repeated twice. Each silence uses up one try, and only
    // the third produces an answer for the client.
    for (int sent = 1; sent <= 3; ++sent) {
        ASSERT_EQ(r.out.to_serial.size(), static_cast<std::size_t>(sent));
        EXPECT_EQ(r.out.to_serial.back(), rtu(5, read_10));
        EXPECT_EQ(r.timeout(), 200);
        EXPECT_TRUE(r.out.to_net.empty());
        r.silence();
    }
    ASSERT_EQ(r.out.to_net.size(), 1u);
    // The exception is made by the framer: function 03 with the top bit set is 83, code 0B is 11,
    // and the length 3 covers unit, function and code.
    EXPECT_EQ(to_hex(r.out.to_net[0]), "01 02 00 00 00 03 05 83 0B");
    // and the next request goes
    ASSERT_EQ(r.out.to_serial.size(), 4u);
    EXPECT_EQ(r.out.to_serial.back(), rtu(6, read_10));
}

TEST(ModbusFramer, CorruptAnswersAreRetried) {
    // Each row is an answer that must not reach the client. The last two have a good CRC, so only
    // the comparison of unit and function with the request can turn them down.
    struct row {
        char const* name;
        std::string answer;
    } const rows[] = {
        {"a bad CRC", rtu(1, answer_10).substr(0, 24) +
                          static_cast<char>(rtu(1, answer_10).back() ^ 0xFF)},
        {"too short", hex("01 03")},
        {"another unit's answer", rtu(2, answer_10)},
        {"another function's answer", rtu(1, "04 02 00 01")},
    };
    for (row const& w : rows) {
        SCOPED_TRACE(w.name);
        framer_rig r("a=1");
        r.client(request(7, 1, read_10));
        r.line(w.answer);
        // With a=1 there is one retry. Had the bad answer alone used up a try, this silence would
        // use up the second and give exception 11. The empty to_net below shows that the bad
        // answer and the silence after it count as one failed try.
        r.silence();
        ASSERT_EQ(r.out.to_serial.size(), 2u) << "retried";
        EXPECT_TRUE(r.out.to_net.empty());
        r.line(rtu(1, answer_10));
        ASSERT_EQ(r.out.to_net.size(), 1u);
        // Past the six header bytes that precede the unit, the reply equals the first 23 bytes of
        // the 25-byte RTU frame, that is, the frame without its CRC.
        EXPECT_EQ(r.out.to_net[0].substr(6), rtu(1, answer_10).substr(0, 23));
    }
}

TEST(ModbusFramer, ALateAnswerIsNotGivenToTheNextRequest) {
    // No retries, so a single silence ends the first request and frees the line for the second.
    framer_rig r("a=0");
    r.client(request(1, 1, read_10));
    r.silence();   // exception 11 for the first
    ASSERT_EQ(r.out.to_net.size(), 1u);
    r.client(request(2, 1, "01 00 00 00 08"));
    // Its unit and CRC are right, but it carries function 3 while function 1 is now outstanding.
    // It is dropped without ending the current try, so the true answer below is still taken.
    r.line(rtu(1, answer_10));   // the first one's answer, late
    EXPECT_EQ(r.out.to_net.size(), 1u);
    r.line(rtu(1, "01 01 5A"));
    ASSERT_EQ(r.out.to_net.size(), 2u);
    EXPECT_EQ(to_hex(r.out.to_net[1]), "00 02 00 00 00 04 01 01 01 5A");
}

TEST(ModbusFramer, ABroadcastIsSentOnce) {
    framer_rig r("a=2");
    // Unit 0 addresses every device and none of them answers. Repeating the request would make
    // them all carry it out again, so a=2 has no effect here, and the client gets exception 11
    // after one silence.
    r.client(request(4, 0, "06 00 01 00 03"));
    r.silence();
    EXPECT_EQ(r.out.to_serial.size(), 1u);
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_net[0]), "00 04 00 00 00 03 00 86 0B");
}

TEST(ModbusFramer, AnAnswerOfUnknownLengthWaitsForSilence) {
    framer_rig r("f=30");
    // No length can be worked out for function 08, so even a complete answer is held until the
    // line has been quiet for the framing time-out, here 30.
    r.client(request(8, 1, "08 00 00 12 34"));
    r.line(rtu(1, "08 00 00 12 34"));
    EXPECT_TRUE(r.out.to_net.empty());
    EXPECT_EQ(r.timeout(), 30);
    r.silence();
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_net[0]), "00 08 00 00 00 06 01 08 00 00 12 34");
}

TEST(ModbusFramer, TheLargestAnswerFitsAndOneByteMoreOverruns) {
    std::string pdu = "2B";
    // Function code plus 252 bytes is a PDU of 253; the unit and the CRC bring the frame to 256.
    for (int i = 0; i < 252; ++i)
        pdu += " 11";
    std::string const largest = rtu(1, pdu);   // 256 bytes, of a length not estimated
    ASSERT_EQ(largest.size(), 256u);
    {
        framer_rig r("a=0");
        r.client(request(1, 1, "2B 0E 01 00"));   // an answer of unknown length
        r.line(largest);
        r.silence();
        ASSERT_EQ(r.out.to_net.size(), 1u);
        EXPECT_EQ(r.out.to_net[0].size(), 6u + 254u);
    }
    framer_rig r("a=0");
    r.client(request(1, 1, "2B 0E 01 00"));
    // One byte over 256 ends the try without waiting for silence, and with a=0 that means the
    // exception at once. AB is 2B with the top bit set.
    r.line(largest + "\x01");
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_net[0]), "00 01 00 00 00 03 01 AB 0B");
}

TEST(ModbusFramer, TheTwelfthHeldRequestIsBusy) {
    framer_rig r;
    // The first request is on the line and ten wait behind it, which makes the 11 held. The
    // twelfth is refused with exception 6, and that reply overtakes those to the earlier eleven.
    for (int t = 1; t <= 12; ++t)
        r.client(request(t, 1, read_10));
    EXPECT_EQ(r.framer.packets_in_queue(), 11);
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_net[0]), "00 0C 00 00 00 03 01 83 06");
    // the line saw only the first so far, and never sees the 12th
    for (int t = 1; t <= 11; ++t)
        r.line(rtu(1, answer_10));
    EXPECT_EQ(r.out.to_serial.size(), 11u);
    EXPECT_EQ(r.out.to_net.size(), 12u);
}

TEST(ModbusFramer, ATakeOverStartsAfresh) {
    framer_rig r;
    // Fills the queue so that the take-over has both an outstanding request and waiting ones to
    // throw away.
    for (int t = 1; t <= 11; ++t)
        r.client(request(t, 1, read_10));
    // client B replaced client A; the line stays silent
    message up(msg_net_up);
    // A second msg_net_up with no msg_net_down before it: a new client alone must empty the queue
    // and cancel the time-out.
    r.framer.status_message_in(up);
    EXPECT_EQ(r.framer.packets_in_queue(), 0);
    EXPECT_EQ(r.timeout(), 0);
    r.out.clear();
    r.client(request(0x0B0B, 1, read_10));
    ASSERT_EQ(r.out.to_serial.size(), 1u);
    r.line(rtu(1, answer_10));
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(r.out.to_net[0].substr(0, 2), hex("0B 0B"));
}

TEST(ModbusFramer, LosingTheClientAbandonsEverything) {
    framer_rig r;
    // The last piece is 8 of a request's 12 bytes, so the client is lost with one request on the
    // line, one waiting and one half read.
    r.client(request(1, 1, read_10) + request(2, 1, read_10) + hex("00 03 00 00 00 06 01 03"));
    message down(msg_net_down);
    r.framer.status_message_in(down);
    EXPECT_EQ(r.framer.packets_in_queue(), 0);
    r.line(rtu(1, answer_10));   // nobody asked
    EXPECT_TRUE(r.out.to_net.empty());
    r.net_up();
    r.client(hex("00 09 00 00 00 06 01 03 00 00 00 0A"));   // the part request was dropped
    EXPECT_EQ(r.out.to_serial.size(), 1u);
}

// Builds a colon, the unit and PDU as upper-case digits, the LRC and the line end. For 11 03 00 6B
// 00 03 the bytes sum to 82 hex, so the LRC is 7E.
std::string ascii(int unit, std::string const& pdu_hex) {
    std::string const b = std::string(1, static_cast<char>(unit)) + hex(pdu_hex);
    std::string text = ":";
    char two[4];
    // Read as unsigned char, since a negative char would print as eight digits instead of two.
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02X", c);
        text += two;
    }
    std::snprintf(two, sizeof two, "%02X", lrc_of(b));
    return text + two + "\r\n";
}

TEST(ModbusFramer, AsciiFraming) {
    framer_rig r("m=1;a=1");
    r.client(request(0x21, 0x11, "03 00 6B 00 03"));
    ASSERT_EQ(r.out.to_serial.size(), 1u);
    EXPECT_EQ(r.out.to_serial[0], ":1103006B00037E\r\n");
    // noise before the start, the answer in pieces
    std::string const a = ascii(0x11, "03 06 02 2B 00 00 00 64");
    r.line("xx" + a.substr(0, 5));
    r.line(a.substr(5));
    ASSERT_EQ(r.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(r.out.to_net[0]), "00 21 00 00 00 09 11 03 06 02 2B 00 00 00 64");

    // In the first row the bytes sum to 1A hex, so the LRC would have to be E6. The last row has
    // 19 digits, which leaves one without a partner.
    struct row {
        char const* name;
        std::string answer;
    } const bad[] = {
        {"a wrong LRC", ":1103060000000000E7\r\n"},
        {"no line feed", a.substr(0, a.size() - 1) + "x"},
        {"half a digit pair", ":110306000000000000E\r\n"},
    };
    for (row const& w : bad) {
        SCOPED_TRACE(w.name);
        framer_rig b("m=1;a=1");
        b.client(request(1, 0x11, "03 00 6B 00 03"));
        b.line(w.answer);
        // Unlike in RTU, the bad bytes alone bring on the retry; no silence is played here.
        EXPECT_EQ(b.out.to_serial.size(), 2u) << "retried";
        EXPECT_TRUE(b.out.to_net.empty());
    }
    framer_rig s("m=1;a=0");
    s.client(request(1, 0x11, "03 00 6B 00 03"));
    s.silence();
    ASSERT_EQ(s.out.to_net.size(), 1u);
    EXPECT_EQ(to_hex(s.out.to_net[0]), "00 01 00 00 00 03 11 83 0B");
}

TEST(ModbusFramer, TheRecord) {
    // update() takes the values as they stand, even 20 and 5. finalise() then raises them to its
    // lower limits of 100 and 10, fills in the fields not given, leaves out the unknown x and
    // writes the record back.
    framer_rig r("r=20;f=5;x=1");
    EXPECT_EQ(r.framer.settings().framing, 0);   // no m: RTU
    EXPECT_EQ(r.framer.settings().response_ms, 20);
    r.framer.finalise();
    EXPECT_EQ(r.store.get("ss-modbus-framer-S0"), "m=0;r=100;f=10;a=2");
    EXPECT_EQ(r.framer.settings().response_ms, 100);
    EXPECT_EQ(r.framer.settings().framing_ms, 10);
}

TEST(ModbusFramer, TsharkFindsEachAnswerUnderItsRequestsTransaction) {
    framer_rig r("a=0");
    std::vector<std::string> parts;
    struct row {
        int transaction, unit;
        std::string pdu, answer;   // answer "": the line stays silent
    } const rows[] = {
        {0x0101, 1, read_10, answer_10},
        {0x0202, 2, "06 00 01 00 03", "06 00 01 00 03"},
        {0x0303, 3, read_10, ""},
        {0x0404, 1, "01 00 00 00 08", "01 01 5A"},
        {0x0505, 1, "10 00 01 00 02 04 00 0A 01 02", "10 00 01 00 02"},
    };
    // Requests go one after another, so each row yields one request and one reply, and the capture
    // alternates between client and server.
    for (row const& w : rows) {
        r.out.to_net.clear();
        std::string const q = request(w.transaction, w.unit, w.pdu);
        r.client(q);
        parts.push_back(pcap_part('c', q));
        if (w.answer.empty())
            r.silence();
        else
            r.line(rtu(w.unit, w.answer));
        ASSERT_EQ(r.out.to_net.size(), 1u);
        parts.push_back(pcap_part('s', r.out.to_net[0]));
    }
    std::string args = "pcap /tmp/modbus-gateway.pcap 502 tcp";
    for (auto const& p : parts)
        args += " " + p;
    field_peer(args);
    auto const lines = tshark_lines("/tmp/modbus-gateway.pcap",
                                    "-Y mbtcp -e mbtcp.trans_id -e modbus.func_code -e _ws.malformed "
                                    "-e _ws.expert.severity");
    ASSERT_EQ(lines.size(), 2 * std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string const id = std::to_string(rows[i].transaction);
        EXPECT_EQ(lines[2 * i].substr(0, lines[2 * i].find('\t')), id) << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1].substr(0, lines[2 * i + 1].find('\t')), id) << lines[2 * i + 1];
    }
    for (auto const& l : lines) {
        EXPECT_EQ(l.find("Malformed"), std::string::npos) << l;
        EXPECT_EQ(l.find("8388608"), std::string::npos) << l;   // an error-level note
    }
}

class gateway_rig {
public:
    // As in framer_rig, the record must be stored before update() and the wires attached before
    // messages are sent.
    explicit gateway_rig(std::string const& record = "") {
        if (!record.empty())
            store.set("serser-modbus-net-S0", record);
        gateway.update();
        out.attach(gateway);
    }
    // The gateway writes its answer into the message itself; arg1 has no use for codes that are
    // only notices.
    int ask(int code) {
        message m(code);
        gateway.status_message_in(m);
        return m.arg1;
    }
    // An empty read from the network side stands for one tick of the idle timer.
    void tick() {
        handle h = out.buffer("");
        gateway.net_data_in(h, nullptr);
    }
    void data(std::string const& b) {
        handle h = out.buffer(b);
        gateway.net_data_in(h, nullptr);
    }
    // Counts the close requests sent to the port so far, so a test sees repeated ones too.
    int closes() const {
        auto const c = out.port.codes();
        return static_cast<int>(std::count(c.begin(), c.end(), msg_close_request));
    }

    // The gateway is built from the store, the pool and the mutex, so it must come after them.
    record_store store;
    lum::buffers::pool pool{"gateway", test_buckets};
    lum::os::mutex mutex;
    lum::serial::modbus::gateway gateway{store.agent(), "S0", pool, mutex};
    wires out{pool};
};

TEST(ModbusGateway, IdleTimeOut) {
    gateway_rig g("k=3");
    EXPECT_EQ(g.ask(msg_query_tick_period), 1000000);
    g.ask(msg_connected);
    EXPECT_EQ(g.out.port.codes(), std::vector<int>{msg_net_up});
    g.tick();
    g.tick();
    // Four ticks pass in all before the check for no closes, but only two since these data.
    // Without the restart the third would already have asked for a close.
    g.data("x");   // data start the count again
    EXPECT_EQ(g.out.serial(), "x");
    g.tick();
    g.tick();
    EXPECT_EQ(g.closes(), 0);
    g.tick();
    EXPECT_EQ(g.closes(), 1);
    g.tick();   // again at every tick until the connection is gone
    EXPECT_EQ(g.closes(), 2);
    g.ask(msg_disconnected);
    EXPECT_EQ(g.out.port.codes().back(), msg_net_down);

    gateway_rig never("k=0");
    // With k=0 the gateway asks for no ticks, and even ticks that come anyway do not close the
    // connection.
    EXPECT_EQ(never.ask(msg_query_tick_period), 0);
    never.ask(msg_connected);
    for (int i = 0; i < 1000; ++i)
        never.tick();
    EXPECT_EQ(never.closes(), 0);
}

TEST(ModbusGateway, TheRecordAndTheSecondClient) {
    for (int accept_new : {0, 1}) {
        gateway_rig g("n=" + std::to_string(accept_new) + ";m=1502;o=7");
        lum::tcpip::address peer("127.0.0.1:3333");
        // The first client is accepted whatever n says. Only once a connection is reported does n
        // decide whether a second one may replace it.
        EXPECT_TRUE(g.gateway.accept(peer));
        g.ask(msg_connected);
        EXPECT_EQ(g.gateway.accept(peer), accept_new == 1);
        // Sent by hand because the answer fills two arguments, and ask() returns only the first.
        message port(msg_query_listen_port);
        g.gateway.status_message_in(port);
        EXPECT_EQ(port.arg1, 6);
        EXPECT_EQ(port.arg2, 1502);
        g.gateway.finalise();
        // The unknown field o is left out, and those not given are written with their defaults.
        EXPECT_EQ(g.store.get("serser-modbus-net-S0"),
                  "l=0.0.0.0;m=1502;n=" + std::to_string(accept_new) + ";k=300;p=0");
    }
    gateway_rig d;
    EXPECT_EQ(d.gateway.settings().listen.get_host_port(), 502);
    EXPECT_EQ(d.ask(msg_query_transport), 1);
}

}  // namespace
