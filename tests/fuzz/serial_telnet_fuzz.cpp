// The telnet server's receive path fed what a client may send, in reads
// of any size, with the lines changing and ticks between: every answer
// is a whole telnet command, and data never grows on the way to the line.
#include <algorithm>

#include "lum/configs/agent.h"
#include "lum/serial/telnet/server.h"
#include "serial_field_fuzz.h"

namespace {

using namespace serial_fuzz;
using namespace lum::serial;

constexpr lum::buffers::pool_setup buckets[] = {{64, 16}, {512, 16}, {2048, 4}, {-1, -1}};

bool whole_command(std::string const& b) {
    if (b == "\xFF\xFE\x22")   // DONT LINEMODE
        return true;
    if (b.size() == 24)        // the negotiation
        return b[0] == '\xFF';
    return b.size() >= 6 && b.compare(0, 3, "\xFF\xFA\x2C") == 0 &&
           b.compare(b.size() - 2, 2, "\xFF\xF0") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz", buckets);
    static lum::os::mutex mutex;
    outlets out;
    telnet::server server(agent, "S0", pool, mutex, 7001);
    out.attach(server);
    message up(msg_connected);
    server.status_message_in(up);
    std::size_t taken = 0;
    while (size > 0) {
        int const k = pick(data, size);
        if (k >= 0xF8) {   // the lines change, then a tick
            out.signals = static_cast<unsigned long>(pick(data, size));
            handle h(pool);
            fill(h, data, 0);
            server.net_data_in(h, nullptr);
            continue;
        }
        int const n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(k % 200 + 1), size));
        handle h(pool);
        fill(h, data, n);
        data += n;
        size -= static_cast<std::size_t>(n);
        taken += static_cast<std::size_t>(n);
        server.net_data_in(h, nullptr);
    }
    std::size_t to_line = 0;
    for (auto const& b : out.to_serial) {
        require(!b.empty());
        to_line += b.size();
    }
    require(to_line <= taken);
    for (auto const& b : out.to_net)
        require(whole_command(b));
    return 0;
}
