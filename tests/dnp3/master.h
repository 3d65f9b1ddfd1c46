// A DNP3 master of our own around an outstation: points bound to test
// variables, a transmit callback that collects the frames, a scripted
// control callback, a connection-request recorder and injected clocks.
// send() frames an application fragment (hex) through the link and
// transport layers as the master: CONFIRMED USER DATA with the master's
// address and alternating FCB after RESET LINK STATES.  responses()
// answers the application fragments the outstation sent, as hex.
// Every frame in either direction is kept, in order, for the capture
// that tshark decodes.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/bound_points.h"
#include "lum/dnp3/connection_id.h"
#include "lum/dnp3/datalink.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/outstation.h"
#include "lum/dnp3/transport/function.h"
#include "lum/dnp3/transport/header.h"
#include "lum/platform/platform.h"
#include "wire.h"

namespace dnp3_test {

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;

constexpr unsigned short station = 10;     // the outstation's link address
constexpr unsigned short master_3 = 3;     // the masters the Parts' examples name
constexpr unsigned short master_4 = 4;
inline std::string const id_a = "T:10.0.0.2";
inline std::string const id_b = "T:10.0.0.3";
inline std::string const id_c = "T:10.0.0.4";

// Link function codes the fixture uses.
constexpr unsigned char reset_link_states = 0;
constexpr unsigned char confirmed_user_data = 3;
constexpr unsigned char unconfirmed_user_data = 4;
constexpr unsigned char link_ack = 0;

struct settings {
    int max_events = 100;
    int channels = 2;
    int links = 2;
    int ticks_per_second = 10;
    int confirm_timeout_ms = 5000;
    int retries = 3;
    bool with_control = true;  // set a control callback
};

inline settings with(int channels, int links, int retries = 3) {
    settings s;
    s.channels = channels;
    s.links = links;
    s.retries = retries;
    return s;
}

// One frame on the wire, for the capture.
struct wire_frame {
    bool to_outstation;
    int link;
    Bytes bytes;
};

// One application fragment the outstation sent.
struct sent_fragment {
    int link;
    unsigned short destination;
    std::string hex;
};

class master_fixture {
public:
    // A master as the fixture plays it: its connection, address and FCB.
    struct master_end {
        int link = 0;
        std::string id = id_a;
        unsigned short address = master_3;
        bool fcb = true;               // of the next CONFIRMED USER DATA
        unsigned char segment_seq = 0;  // of the next transport segment
    };

    struct control_call {
        bool select;
        int index;
        lum::dnp3::crob_parameters block;
    };

    explicit master_fixture(settings s = {}) {
        lum::platform::clear_recorded();
        os.set_wall_clock([this] {
            return lum::dnp3::outstation::wall_time{wall_ms / 1000, long(wall_ms % 1000) * 1000};
        });
        os.set_uptime_clock([this] { return uptime; });
        os.init_channels(s.max_events, s.channels, s.links, transmit_cb_, connection_cb_);
        if (s.with_control)
            os.set_crob_callback(control_cb_);
        for (int c = 0; c < s.channels; ++c)
            os.setup_channel(c, s.ticks_per_second, s.confirm_timeout_ms, s.retries);
        for (int l = 0; l < s.links; ++l)
            os.setup_datalink(l, station, master_3, s.ticks_per_second, 0, false);
        for (int l = 0; l < s.links; ++l)
            master_transport_.push_back(std::make_unique<lum::dnp3::transport::function>());
    }

    lum::dnp3::outstation os;

    // ---- points bound to test variables (indexes in creation order)
    bool& binary_input(bool value = false) {
        bools_.push_back(value);
        points_.push_back(
            std::make_unique<lum::dnp3::binary_input_point<bool>>(os, bools_.back()));
        return bools_.back();
    }
    int& analog_input(int value = 0) {
        ints_.push_back(value);
        points_.push_back(std::make_unique<lum::dnp3::analog_input_point<int>>(os, ints_.back()));
        return ints_.back();
    }
    bool& binary_output(bool value = false) {
        bools_.push_back(value);
        points_.push_back(
            std::make_unique<lum::dnp3::binary_output_point<bool>>(os, bools_.back()));
        return bools_.back();
    }
    // A point of the test's own class.
    template <typename P>
    P& add(std::unique_ptr<P> p) {
        P& ref = *p;
        points_.push_back(std::move(p));
        return ref;
    }
    lum::dnp3::dnp_point& point(lum::dnp3::point_types type, int index) {
        return *os.get_points(type).at(index);
    }
    lum::dnp3::dnp_point& bi(int index) { return point(lum::dnp3::point_types::binary_input, index); }
    lum::dnp3::dnp_point& ai(int index) { return point(lum::dnp3::point_types::analog_input, index); }
    lum::dnp3::dnp_point& bo(int index) { return point(lum::dnp3::point_types::binary_output, index); }

    // ---- the master's side of the wire

    // The connection on the master's link, and RESET LINK STATES.
    void connect(master_end& m, bool keepalive = false, int channel = -1) {
        os.new_connection(m.link, keepalive, channel);
        reset_link(m);
    }
    void connect() { connect(master); }
    // The channel serves the fixture's master for good, on its link.
    void persistent(int channel = 0) {
        os.set_persistent_channel(channel, master.link, master.id, master.address);
    }
    void reset_link(master_end& m) {
        m.fcb = true;
        deliver(m, build(m, reset_link_states, false, ""));
        expect_ack(m);
    }

    // One application fragment from the master, as CONFIRMED USER DATA.
    void send(master_end& m, std::string const& fragment) {
        Bytes const app = from_hex(fragment);
        std::size_t at = 0;
        do {
            std::size_t const n = std::min<std::size_t>(max_segment, app.size() - at);
            Bytes const part(app.begin() + at, app.begin() + at + n);
            bool const first = at == 0;
            at += n;
            deliver(m, segment_frame(m, first, at == app.size(), part));
            expect_ack(m);
        } while (at < app.size());
    }
    void send(std::string const& fragment) { send(master, fragment); }
    // The frame send() would make for a short fragment, without sending it.
    std::string data_frame(master_end& m, std::string const& fragment) {
        return to_hex(segment_frame(m, true, true, from_hex(fragment)));
    }
    // Raw bytes on the master's connection, as they are.
    void send_raw(master_end& m, std::string const& bytes) { deliver(m, from_hex(bytes)); }

    // CONFIRM with the sequence, UNS as given.
    void confirm(master_end& m, int seq, bool uns) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X 00", 0xC0 | (uns ? 0x10 : 0) | (seq & 0x0F));
        send(m, text);
    }
    void confirm(int seq, bool uns) { confirm(master, seq, uns); }

    void tick(int n = 1) {
        for (int i = 0; i < n; ++i)
            os.tick();
    }

    // The fragments sent since the last call, as hex.
    std::vector<std::string> responses() {
        std::vector<std::string> out;
        for (auto const& f : take())
            out.push_back(f.hex);
        return out;
    }
    std::vector<sent_fragment> take() {
        std::vector<sent_fragment> out;
        out.swap(fragments_);
        return out;
    }

    // "seconds.milliseconds" of every clock set the platform recorded.
    std::vector<std::string> clock_sets() const {
        std::vector<std::string> out;
        for (auto const& c : lum::platform::recorded())
            if (c.name == "set_time_of_day")
                out.push_back(c.detail);
        return out;
    }

    lum::dnp3::outstation_channel& channel(int n) { return *os.get_channel(n); }

    master_end master;
    std::int64_t wall_ms = 0;     // the injected wall clock
    unsigned long uptime = 1000;  // the injected uptime, seconds

    std::vector<std::pair<int, bool>> connection_requests;
    std::vector<control_call> controls;
    std::deque<bool> control_answers;  // scripted; accepted when empty
    std::vector<wire_frame> wire;
    // What the fixture found wrong on the wire (an unanswered link
    // service, a frame whose bytes differ from an independent framing).
    std::vector<std::string> problems;

private:
    static constexpr std::size_t max_segment = 249;  // 250 link bytes less the header

    // One transport segment in CONFIRMED USER DATA; the FCB and the
    // segment sequence move on.
    Bytes segment_frame(master_end& m, bool first, bool last, Bytes const& part) {
        Bytes segment;
        lum::dnp3::transport::header(last, first, m.segment_seq).encode(segment);
        lum::dnp3::transport::inc_seq_num(m.segment_seq);
        segment.insert(segment.end(), part.begin(), part.end());
        Bytes frame = build(m, confirmed_user_data, true, to_hex(segment));
        m.fcb = !m.fcb;
        return frame;
    }

    Bytes build(master_end const& m, unsigned char function, bool fcv, std::string const& user) {
        Lpdu frame;
        frame.build(true, true, fcv && m.fcb, fcv, function, station, m.address, from_hex(user));
        return frame.getBytes();
    }

    void deliver(master_end const& m, Bytes bytes) {
        wire.push_back({true, m.link, bytes});
        acks_before_ = acks_;
        os.receive(m.link, bytes, m.id);
    }

    void expect_ack(master_end const& m) {
        if (acks_ == acks_before_)
            problems.push_back("no ACK on link " + std::to_string(m.link));
    }

    void on_transmit(int link, Lpdu const& frame) {
        Bytes const& bytes = frame.getBytes();
        wire.push_back({false, link, bytes});
        Lpdu::UserData data;
        frame.getUserData(data);
        if (to_hex(bytes) != frame_of(frame, data))
            problems.push_back("frame differs from its independent framing: " + to_hex(bytes));
        if (!frame.getPrimaryBit()) {
            if (frame.getFunctionCode() == link_ack)
                ++acks_;
            return;
        }
        if (frame.getFunctionCode() != unconfirmed_user_data || data.data.empty())
            return;
        auto& transport = *master_transport_.at(link);
        unsigned short source = 0;
        unsigned short const destination = data.dest;
        if (transport.receive(source, data)) {
            fragments_.push_back({link, destination, to_hex(transport.rx_fragment())});
            transport.rx_fragment().clear();
        }
    }

    static std::string frame_of(Lpdu const& f, Lpdu::UserData const& data) {
        return frame(f.getBytes()[3], f.getDest(), f.getSrc(), to_hex(data.data));
    }

    void on_connection_request(int channel, bool data_arrived) {
        connection_requests.push_back({channel, data_arrived});
    }

    bool on_control(bool select, int index, lum::dnp3::crob_parameters& block) {
        controls.push_back({select, index, block});
        if (control_answers.empty())
            return true;
        bool const answer = control_answers.front();
        control_answers.pop_front();
        return answer;
    }

    std::list<bool> bools_;  // stable addresses for the bound points
    std::list<int> ints_;
    std::vector<std::unique_ptr<lum::dnp3::dnp_point>> points_;
    std::vector<std::unique_ptr<lum::dnp3::transport::function>> master_transport_;
    std::vector<sent_fragment> fragments_;
    unsigned acks_ = 0;
    unsigned acks_before_ = 0;

    lum::dnp3::outstation::transmit_callback transmit_cb_ = lum::callbacks::make(
        (lum::dnp3::outstation::transmit_callback*)nullptr, *this, &master_fixture::on_transmit);
    lum::dnp3::outstation::connection_request_callback connection_cb_ =
        lum::callbacks::make((lum::dnp3::outstation::connection_request_callback*)nullptr, *this,
                             &master_fixture::on_connection_request);
    lum::dnp3::outstation::control_callback control_cb_ = lum::callbacks::make(
        (lum::dnp3::outstation::control_callback*)nullptr, *this, &master_fixture::on_control);
};

}  // namespace dnp3_test
