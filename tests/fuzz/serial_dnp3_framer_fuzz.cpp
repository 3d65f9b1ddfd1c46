// The DNP3 framer fed any bytes in both directions, in reads of any
// size, the network going down between: every buffer it passes on is one
// whole link frame with correct CRCs, and it never passes on more bytes
// than it was given.
#include <algorithm>

#include "lum/configs/agent.h"
#include "lum/serial/filter/dnp3/compute_crc.h"
#include "lum/serial/filter/dnp3/framer.h"
#include "serial_field_fuzz.h"

namespace {

using namespace serial_fuzz;
using namespace lum::serial;

constexpr lum::buffers::pool_setup buckets[] = {{64, 16}, {512, 16}, {2048, 4}, {-1, -1}};

// The CRC starts at 0, takes in n bytes from `at`, is inverted and is expected low byte first
// right behind them. Since this reads up to f[at + n + 1], check_frame proves the frame's full
// size before its first call.
bool block_checks(std::string const& f, std::size_t at, std::size_t n) {
    unsigned short crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        filter::dnp3::compute_crc(crc, static_cast<unsigned char>(f[at + i]));
    crc = static_cast<unsigned short>(~crc);
    return static_cast<unsigned char>(f[at + n]) == (crc & 0xFF) &&
           static_cast<unsigned char>(f[at + n + 1]) == crc >> 8;
}

void check_frame(std::string const& f) {
    // Ten bytes are the fixed header: eight covered by a CRC, then that CRC. The size test stands
    // first so that the short-circuit guards the reads of f[0] and f[1].
    require(f.size() >= 10 && f[0] == '\x05' && f[1] == '\x64');
    std::size_t const len = static_cast<unsigned char>(f[2]);
    require(len >= 5);
    // The length byte counts the five header bytes behind it as well as the user data, but no
    // CRCs. The check above keeps this unsigned subtraction from wrapping.
    std::size_t const user = len - 5;
    // Rounds up, as a short last block has its own CRC: a length byte of 22 gives 17 user bytes, 2
    // blocks and a frame of 10 + 17 + 4 = 31 bytes.
    std::size_t const blocks = (user + 15) / 16;
    require(f.size() == 10 + user + 2 * blocks);
    require(block_checks(f, 0, 8));
    // With 17 user bytes the blocks start at 10 (16 bytes) and 28 (1 byte), and the last CRC ends
    // at 31, the frame's size.
    for (std::size_t at = 10, left = user; left > 0;) {
        std::size_t const n = std::min<std::size_t>(left, 16);
        require(block_checks(f, at, n));
        at += n + 2;
        left -= n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz", buckets);
    outlets out;
    filter::dnp3::framer framer(agent, "S0", pool);
    out.attach(framer);
    std::size_t given[2] = {0, 0};
    while (size > 0) {
        int const k = pick(data, size);
        if (k == 0xFF) {
            message down(msg_net_down);
            framer.status_message_in(down);
            continue;
        }
        bool const from_line = k & 1;
        // A k of 7 is up to 4 bytes from the line, one of 6 up to 4 from the network. If k was the
        // input's last byte, n is 0 and the framer gets an empty read.
        int const n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(k / 2 + 1), size));
        handle h(pool);
        fill(h, data, n);
        data += n;
        size -= static_cast<std::size_t>(n);
        given[from_line] += static_cast<std::size_t>(n);
        if (from_line)
            framer.serial_data_in(h);
        else
            framer.net_data_in(h);
    }
    std::size_t passed[2] = {0, 0};
    for (auto const& f : out.to_net) {
        check_frame(f);
        passed[1] += f.size();
    }
    for (auto const& f : out.to_serial) {
        check_frame(f);
        passed[0] += f.size();
    }
    // Index 1 is line to network in both arrays, 0 the other way. Less may come out than went in,
    // since unfinished frames give no output.
    require(passed[0] <= given[0] && passed[1] <= given[1]);
    return 0;
}
