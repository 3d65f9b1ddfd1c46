// The basic framer fed what a serial line may bring: its settings from
// the first bytes, then reads of any bytes, silence ticks, the network
// going down and saves, on a small pool.  Every byte read leaves the
// framer exactly once and in order (unless the network went down while it
// was collected), every packet is a marked, non-empty buffer, a
// collection never outgrows the maximum packet, and every read and tick
// is answered with the read time-out it needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/callbacks/callbacks.h"
#include "lum/configs/agent.h"
#include "lum/serial/filter/basic_framer.h"
#include "lum/serial/message.h"

namespace {

using namespace lum::serial;
using lum::buffers::handle;

constexpr lum::buffers::pool_setup buckets[] = {{64, 4}, {512, 4}, {2048, 2}, {-1, -1}};
constexpr int sizes[] = {0, 1, 2, 10, 64, 100, 512, 2048, 4000, -5};

enum step : std::uint8_t { tick = 0xff, net_down = 0xfe, save = 0xfd };

struct harness {
    std::string sent;       // every byte the framer sent on, in order
    int timeouts = 0;       // read time-outs it asked for
    int timeout_asked = -1;

    void net(handle& h) {
        if (h.empty() || h.get_data_fill() <= 0 || !(h.get_flags() & payload_flag))
            std::abort();
        sent.append(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    void serial(handle& h) { h.release(); }
    int status(message& m) {
        if (m.code != msg_port_read_timeout)
            std::abort();
        ++timeouts;
        timeout_asked = m.arg1;
        return 1;
    }
    lum::callbacks::member_translator<data_connection, harness, void (harness::*)(handle&)>
        net_link{*this, &harness::net}, serial_link{*this, &harness::serial};
    lum::callbacks::member_translator<status_connection, harness, int (harness::*)(message&)>
        status_link{*this, &harness::status};
};

int pick(std::uint8_t const*& data, std::size_t& size, int fallback = 0) {
    if (size == 0)
        return fallback;
    --size;
    return *data++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz", buckets);
    harness out;
    {
        filter::basic_framer framer(agent, "S0", pool);
        filter::basic_framer_data& s = framer.settings();
        s.max_packet = sizes[pick(data, size) % 10];
        s.send_size = sizes[pick(data, size) % 10];
        s.timeout_ms = pick(data, size) * 4;
        s.match_mode = pick(data, size) % 4;
        int const a = pick(data, size), b = pick(data, size);
        s.first_end = a == 0xff ? -1 : a;
        s.second_end = b == 0xff ? -1 : b;
        s.trailer = pick(data, size) % 5;
        s.end_characters = s.first_end == -1 ? 0 : (s.second_end == -1 ? 1 : 2);
        framer.set_connections(&out.net_link, &out.serial_link, &out.status_link);

        std::string expected;   // every byte read, less what the network's going down took
        int answered = 0;
        while (size > 0) {
            int const k = pick(data, size);
            if (k == net_down) {
                message m(msg_net_down);
                framer.status_message_in(m);
                expected.resize(out.sent.size());
                continue;
            }
            if (k == save) {
                framer.finalise();
                continue;
            }
            handle h(pool);
            h.request(1, false);
            if (h.empty())
                std::abort();   // the harness keeps no buffer
            if (k == tick) {
                h.set_data_fill(0);
            } else {
                int const n = static_cast<int>(std::min<std::size_t>(k % 64 + 1u, size));
                h.copy(data, n);
                expected.append(reinterpret_cast<char const*>(data), static_cast<std::size_t>(n));
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            framer.serial_data_in(h);
            ++answered;
            int const held = framer.collected();
            if (out.timeouts != answered || out.timeout_asked != (held > 0 ? s.timeout_ms : 0))
                std::abort();
            if (s.max_packet > 0 && held > s.max_packet)
                std::abort();
            if (out.sent.size() + static_cast<std::size_t>(held) != expected.size() ||
                expected.compare(0, out.sent.size(), out.sent) != 0)
                std::abort();
        }
    }
    return 0;
}
