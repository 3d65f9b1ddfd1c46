// Every scripted exchange with the outstation (the request table's rows
// and the channel scripts) goes into one capture, each exchange on its own
// made-up TCP streams to port 20000 (one per link), master to outstation
// and back.  tshark's DNP3 dissector must show, for every fragment, the
// function, IIN, object groups and variations, qualifiers and ranges or
// counts that an independent reading of the bytes finds, and no malformed
// packet or error.  The requests the tables cut short on purpose must be
// flagged by it instead.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "channel_scripts.h"
#include "fragment_walker.h"
#include "request_rows.h"

using namespace dnp3_test;

namespace {

struct exchange {
    std::string name;
    std::vector<wire_frame> wire;
    bool standard_requests = true;
};

// tshark 4.0 shows the function of an ASSIGN CLASS request but none of its
// object headers.
constexpr unsigned assign_class = 22;

std::vector<exchange> all_exchanges() {
    std::vector<exchange> out;
    for (request_row const& r : request_rows()) {
        master_fixture f(r.config);
        prepare(f, r);
        for (request_step const& s : r.steps)
            f.send(s.request);
        out.push_back({"row at line " + std::to_string(r.line) + ": " + r.name, f.wire, r.standard});
    }
    for (channel_script const& s : channel_scripts()) {
        master_fixture f(s.config);
        s.run(f);
        out.push_back({s.name, f.wire});
    }
    return out;
}

std::vector<std::string> const fields = {
    "frame.protocols",       "dnp3.al.func",          "dnp3.al.iin",
    "dnp3.al.obj",           "dnp3.al.objq.prefix",   "dnp3.al.objq.range",
    "dnp3.al.range.start",   "dnp3.al.range.stop",    "dnp3.al.range.quantity",
    "_ws.malformed",         "_ws.expert.severity",   "_ws.expert.message"};
enum field { protocols, al_func, al_iin, al_obj, prefix, range, start, stop, quantity, malformed,
             severity, message };

// What a packet must show.
struct expectation {
    std::string where;
    bool dnp3 = false;
    std::optional<fragment_summary> fragment = std::nullopt;  // a fragment ends here
    bool lenient = false;  // a request beyond the standard: complaints allowed
};

std::vector<unsigned> numbers(std::string const& list) {
    std::vector<unsigned> out;
    for (auto const& s : split(list))
        out.push_back(number(s));
    return out;
}

bool flagged(std::vector<std::string> const& g) {
    if (!g[malformed].empty())
        return true;
    for (auto const& s : split(g[severity]))
        if (number(s) >= pi_error)
            return true;
    return false;
}

}  // namespace

TEST(Dnp3OutstationTshark, DecodesEveryExchangeAsTheTablesWriteIt) {
    std::vector<std::string> packets;
    std::vector<expectation> want;
    unsigned id = 0;
    auto const exchanges = all_exchanges();
    for (std::size_t x = 0; x < exchanges.size(); ++x) {
        std::map<int, tcp_stream> streams;  // by link
        std::map<std::pair<int, bool>, Bytes> reassembly;  // by link and direction
        unsigned n = 0;
        for (wire_frame const& w : exchanges[x].wire) {
            auto stream = streams.find(w.link);
            if (stream == streams.end()) {
                stream = streams
                             .emplace(w.link, tcp_stream(master_ip, 40000 + unsigned(x) * 8 +
                                                                    unsigned(w.link)))
                             .first;
                for (auto const& p : stream->second.handshake(id)) {
                    packets.push_back(p);
                    want.push_back({exchanges[x].name + ": handshake", false});
                }
            }
            packets.push_back(stream->second.data(w.to_outstation, w.bytes, id++));
            expectation e{exchanges[x].name + ", frame " + std::to_string(++n) + ": " +
                              to_hex(w.bytes),
                          true};
            e.lenient = w.to_outstation && !exchanges[x].standard_requests;
            Lpdu frame;
            Bytes in = w.bytes;
            ASSERT_TRUE(frame.buildFromBytes(in)) << e.where;
            Lpdu::UserData data;
            frame.getUserData(data);
            bool const user_data = frame.getPrimaryBit() &&
                                   (frame.getFunctionCode() == confirmed_user_data ||
                                    frame.getFunctionCode() == unconfirmed_user_data);
            if (user_data && !data.data.empty()) {
                Bytes& buffer = reassembly[{w.link, w.to_outstation}];
                unsigned char const transport = data.data.front();
                if (transport & 0x40)
                    buffer.clear();
                buffer.insert(buffer.end(), data.data.begin() + 1, data.data.end());
                if (transport & 0x80) {
                    e.fragment = walk(buffer);
                    buffer.clear();
                }
            }
            want.push_back(e);
        }
    }

    std::string const path = "/tmp/dnp3-outstation.pcap";
    write_pcap(path, packets);
    auto const got = tshark_fields(path, fields);
    ASSERT_EQ(got.size(), packets.size()) << "tshark decoded another number of packets";
    unsigned fragments = 0, cut = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto const& g = got[i];
        expectation const& e = want[i];
        std::string const where = "packet " + std::to_string(i + 1) + ", " + e.where;
        if (e.dnp3) {
            EXPECT_NE(g[protocols].find("dnp3"), std::string::npos) << where;
        }
        if (!e.fragment) {
            EXPECT_EQ(g[al_func], "") << where;
            EXPECT_FALSE(flagged(g)) << where << ": " << g[message];
            continue;
        }
        fragment_summary const& f = *e.fragment;
        ++fragments;
        if (e.lenient) {
            EXPECT_EQ(number(g[al_func]), f.function) << where;
            continue;
        }
        if (!f.complete) {
            // Cut short on purpose: the dissector must notice too.
            ++cut;
            EXPECT_TRUE(flagged(g)) << where;
            continue;
        }
        EXPECT_FALSE(flagged(g)) << where << ": " << g[message];
        EXPECT_EQ(number(g[al_func]), f.function) << where;
        if (f.iin >= 0) {
            EXPECT_EQ(number(g[al_iin]), unsigned(f.iin)) << where;
        }
        if (f.function == assign_class)
            continue;
        EXPECT_EQ(numbers(g[al_obj]), f.objects) << where;
        EXPECT_EQ(numbers(g[prefix]), f.prefixes) << where;
        EXPECT_EQ(numbers(g[range]), f.ranges) << where;
        EXPECT_EQ(numbers(g[start]), f.starts) << where;
        EXPECT_EQ(numbers(g[stop]), f.stops) << where;
        EXPECT_EQ(numbers(g[quantity]), f.quantities) << where;
    }
    EXPECT_GT(fragments, 100u) << "the capture lost its exchanges";
    EXPECT_GT(cut, 0u) << "the cut requests are in the capture";
}
