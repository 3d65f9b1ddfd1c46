// The outstation's request handlers behind a master's link: the input is
// a script of application fragments (framed as CONFIRMED USER DATA after
// a link reset), ticks, events and reconnections.  Nothing leaves
// receive() or tick(), every frame sent parses back whole, the event
// lists keep their bound, and every response but a control's echo (which
// repeats the request as it came) carries whole objects behind its headers.
//
// Input: byte 0 chooses the set-up (bit 0 channel 0 persistent for the
// master, bit 1 controls refused, bit 2 unsolicited on for every point,
// bit 3 no control callback); then records: 0x00 one confirm time-out of
// ticks, 0xFF n an event of point n, 0xFE the connection made again, any
// other n the next n bytes as one fragment.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dnp3/fragment_walker.h"
#include "dnp3_fuzz.h"
#include "lum/dnp3/bound_points.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/outstation.h"
#include "lum/dnp3/transport/function.h"
#include "lum/platform/platform.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;

namespace {

constexpr unsigned short station = 10;
constexpr unsigned short master = 3;
constexpr int max_events = 20;
constexpr int ticks_per_timeout = 50;  // 5000 ms at 10 a second
constexpr std::size_t max_segment = 249;

constexpr unsigned char record_tick = 0x00;
constexpr unsigned char record_event = 0xFF;
constexpr unsigned char record_reconnect = 0xFE;

class counter : public lum::dnp3::counter_point_base {
public:
    explicit counter(lum::dnp3::outstation& o) : counter_point_base(o, true) {}
    int get() override { return value; }
    void clear() override { value = 0; }
    int value = 70000;
};

class analog_output : public lum::dnp3::analog_output_point_base {
public:
    explicit analog_output(lum::dnp3::outstation& o) : analog_output_point_base(o) {}
    int get() override { return -2; }
};

struct harness {
    lum::dnp3::outstation os;
    bool on = true, off = false;
    int reading = 300;
    std::vector<std::unique_ptr<lum::dnp3::dnp_point>> points;
    lum::dnp3::transport::function from_outstation;
    bool fcb = true;
    unsigned char segment_seq = 0;
    bool accept = true;
    bool echo = false;  // the request being handled is a control

    lum::dnp3::outstation::transmit_callback tx = lum::callbacks::make(
        (lum::dnp3::outstation::transmit_callback*)nullptr, *this, &harness::frame);
    lum::dnp3::outstation::connection_request_callback cr = lum::callbacks::make(
        (lum::dnp3::outstation::connection_request_callback*)nullptr, *this, &harness::request);
    lum::dnp3::outstation::control_callback ctl = lum::callbacks::make(
        (lum::dnp3::outstation::control_callback*)nullptr, *this, &harness::control);

    explicit harness(unsigned char options) {
        os.set_wall_clock([] { return lum::dnp3::outstation::wall_time{1700000000, 250000}; });
        os.set_uptime_clock([] { return 1000ul; });
        os.init_channels(max_events, 2, 1, tx, cr);
        accept = !(options & 2);
        if (!(options & 8))
            os.set_crob_callback(ctl);
        for (int c = 0; c < 2; ++c)
            os.setup_channel(c, 10, 5000, 3);
        os.setup_datalink(0, station, master, 10, 0, false);
        points.push_back(std::make_unique<lum::dnp3::binary_input_point<bool>>(os, on));
        points.push_back(std::make_unique<lum::dnp3::binary_input_point<bool>>(os, off));
        points.push_back(std::make_unique<lum::dnp3::analog_input_point<int>>(os, reading));
        points.push_back(std::make_unique<lum::dnp3::binary_output_point<bool>>(os, off));
        points.push_back(std::make_unique<counter>(os));
        points.push_back(std::make_unique<analog_output>(os));
        if (options & 1)
            os.set_persistent_channel(0, 0, "T:10.0.0.2", master);
        if (options & 4)
            os.set_unsolicited_default_state(true);
        connect();
    }

    void connect() {
        os.new_connection(0, false, -1);
        Lpdu reset;
        reset.build(true, true, false, false, 0, station, master);
        deliver(reset.getBytes());
        fcb = true;
    }

    void send(Bytes const& fragment) {
        echo = fragment.size() > 1 && (fragment[1] == 3 || fragment[1] == 4);
        std::size_t at = 0;
        do {
            std::size_t const n = std::min(max_segment, fragment.size() - at);
            Bytes segment;
            lum::dnp3::transport::header(at + n == fragment.size(), at == 0, segment_seq)
                .encode(segment);
            lum::dnp3::transport::inc_seq_num(segment_seq);
            segment.insert(segment.end(), fragment.begin() + at, fragment.begin() + at + n);
            at += n;
            Lpdu f;
            f.build(true, true, fcb, true, 3, station, master, segment);
            fcb = !fcb;
            deliver(f.getBytes());
        } while (at < fragment.size());
        echo = false;
    }

    void deliver(Bytes bytes) {
        try {
            os.receive(0, bytes, "T:10.0.0.2");
        } catch (...) {
            dnp3_fuzz::require(false, "receive threw");
        }
        dnp3_fuzz::require(bytes.empty(), "receive left input");
    }

    void tick(int n) {
        try {
            for (int i = 0; i < n; ++i)
                os.tick();
        } catch (...) {
            dnp3_fuzz::require(false, "tick threw");
        }
    }

    void frame(int, Lpdu const& f) {
        Lpdu parsed;
        Bytes wire = f.getBytes();
        dnp3_fuzz::require(parsed.buildFromBytes(wire) && wire.empty(), "a frame sent is whole");
        if (!f.getPrimaryBit())
            return;
        Lpdu::UserData data;
        f.getUserData(data);
        unsigned short source = 0;
        if (!from_outstation.receive(source, data))
            return;
        Bytes const fragment = from_outstation.rx_fragment();
        from_outstation.rx_fragment().clear();
        dnp3_fuzz::require(fragment.size() >= 4, "a response has its header");
        dnp3_fuzz::require((fragment[0] & 0xC0) == 0xC0, "a response is one fragment");
        dnp3_fuzz::require(fragment[1] == 0x81 || fragment[1] == 0x82, "a response function");
        if (!echo)
            dnp3_fuzz::require(dnp3_test::walk(fragment).complete,
                               "every header's objects are there");
    }

    void request(int, bool) {}
    bool control(bool, int, lum::dnp3::crob_parameters&) { return accept; }

    void check_bounds() {
        for (int c = 0; c < 2; ++c)
            dnp3_fuzz::require(os.get_channel(c)->get_events().size() <= max_events + 1,
                               "event lists keep their bound");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const quiet = (unsetenv("LUM_SIM_LOG"), true);  // no file per clock set
    (void)quiet;
    if (size == 0 || size > dnp3_fuzz::max_input)
        return 0;
    lum::platform::clear_recorded();
    harness h(data[0]);
    for (std::size_t at = 1; at < size;) {
        unsigned char const record = data[at++];
        if (record == record_tick) {
            h.tick(ticks_per_timeout);
        } else if (record == record_event) {
            if (at < size) {
                std::size_t const n = data[at++] % h.points.size();
                h.points[n]->new_event();
            }
        } else if (record == record_reconnect) {
            h.os.end_connection(0);
            h.connect();
        } else {
            std::size_t const n = std::min<std::size_t>(record, size - at);
            h.send(Bytes(data + at, data + at + n));
            at += n;
        }
        h.check_bounds();
    }
    return 0;
}
