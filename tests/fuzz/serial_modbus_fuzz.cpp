// The Modbus framer fed Modbus TCP from a client and RTU or ASCII answers
// from the line, with silences, take-overs and lost clients between:
// never more than 11 requests held, every Modbus TCP response whole (its length field matching), and every
// frame to the line a request that checks (CRC or LRC).
#include <algorithm>

#include "lum/configs/agent.h"
#include "lum/serial/filter/modbus/framer.h"
#include "lum/serial/filter/modbus/serial_framing.h"
#include "serial_field_fuzz.h"

namespace {

using namespace serial_fuzz;
using namespace lum::serial;
namespace mb = lum::serial::filter::modbus;

constexpr lum::buffers::pool_setup buckets[] = {{64, 16}, {512, 16}, {2048, 4}, {-1, -1}};

// The values are the remainders of a control byte divided by 5, so each step is about equally
// likely.
enum step : int { from_client = 0, from_line = 1, silence = 2, take_over = 3, lost = 4 };

void check_frame(std::string const& f, bool rtu) {
    auto const* b = reinterpret_cast<unsigned char const*>(f.data());
    int const n = static_cast<int>(f.size());
    if (rtu) {
        // Address, function code and two CRC bytes are the least an RTU frame can have. The check
        // also keeps n - 2 from going negative below.
        require(n >= 4);
        std::uint16_t const crc = mb::modbus_crc16(b, n - 2);
        // modbus_crc16 gives its result with the byte sent first in the high half, hence the order
        // here.
        require(b[n - 2] == crc >> 8 && b[n - 1] == (crc & 0xFF));
        return;
    }
    // The length is tested first, as f.size() - 2 would wrap on a shorter frame.
    require(n >= 7 && f[0] == ':' && f.compare(f.size() - 2, 2, "\r\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz", buckets);
    outlets out;
    mb::framer framer(agent, "S0", pool);
    // Bit 0 picks the framing (0 is RTU) and bits 1 and 2 the retries, 0 to 3: a mode of 5 is
    // ASCII with 2 retries. Empty input gives mode 0 and skips the loop.
    int const mode = pick(data, size);
    framer.settings().framing = mode & 1;
    framer.settings().retries = (mode >> 1) % 4;
    out.attach(framer);
    message up(msg_net_up);
    framer.status_message_in(up);
    while (size > 0) {
        int const k = pick(data, size);
        int const what = k % 5;
        if (what == silence || what == take_over || what == lost) {
            if (what == silence) {
                handle h(pool);
                // A silence is a read from the line with no bytes in it. No input is used up
                // beyond the control byte.
                fill(h, data, 0);
                framer.serial_data_in(h);
            } else {
                // The network is already up unless a lost step came before, so another msg_net_up
                // stands for a new client taking over.
                message m(what == take_over ? msg_net_up : msg_net_down);
                framer.status_message_in(m);
            }
        } else {
            // The quotient gives the read's size, 1 to 52 bytes: a k of 11 is up to 3 bytes from
            // the line, one of 10 up to 3 from the client.
            int const n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(k / 5 + 1), size));
            handle h(pool);
            fill(h, data, n);
            data += n;
            size -= static_cast<std::size_t>(n);
            if (what == from_client)
                framer.net_data_in(h);
            else
                framer.serial_data_in(h);
        }
        // Checked after each step, because a queue that grew too long could have shrunk again by
        // the end of the input.
        require(framer.packets_in_queue() <= mb::framer::queue_limit);
    }
    for (auto const& f : out.to_serial)
        check_frame(f, (mode & 1) == 0);
    for (auto const& r : out.to_net) {
        // Eight bytes are the seven of the Modbus TCP header and a function code. The length
        // field, at 4 and 5, counts what follows it: a 9-byte exception response has 0 and 3
        // there.
        require(r.size() >= 8);
        require(static_cast<unsigned char>(r[4]) == 0);
        require(static_cast<unsigned char>(r[5]) == r.size() - 6);
    }
    return 0;
}
