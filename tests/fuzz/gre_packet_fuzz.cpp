// Any datagram the keepalive's raw GRE socket can receive, examined as the
// keepalive examines it (local 192.0.2.1, remote 192.0.2.2).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qv/zel/Gre/packet.h"

namespace G = qv::zel::Gre;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::uint32_t local = 0xc0000201, remote = 0xc0000202;
    G::examined const e = G::examine_packet(data, size, local, remote);
    if (G::accepted(e.what)) {
        std::uint32_t const source = (std::uint32_t{data[12]} << 24) | (data[13] << 16) |
                                     (data[14] << 8) | data[15];
        if (size < G::inner_packet_size || data[9] != G::gre_protocol || source != remote ||
            ((data[2] << 8) | data[3]) != static_cast<int>(size))
            std::abort();
    }
    if (e.what == G::verdict::peer_keepalive && size != G::keepalive_size)
        std::abort();
    return 0;
}
