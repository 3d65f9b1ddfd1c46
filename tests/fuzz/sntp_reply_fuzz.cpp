// The SNTP client's reading of a reply: a datagram of 48 bytes as it
// reaches the client, then (when there are 8 more) the client's clock at
// its arrival, seconds and fraction big-endian.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lum/sntp/packet.h"

using namespace lum::sntp;

namespace {

std::uint32_t big_endian(std::uint8_t const* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    ntp_packet_small reply;
    if (size < sizeof reply)
        return 0;   // the client refuses a short datagram unread
    std::memcpy(&reply, data, sizeof reply);
    timestamp arrival{reply.originate().seconds + 1, reply.originate().fraction};
    if (size >= sizeof reply + 8)
        arrival = {big_endian(data + sizeof reply), big_endian(data + sizeof reply + 4)};

    bool const strict = valid_reply(reply, false);
    if (strict && !valid_reply(reply, true))
        std::abort();   // the relaxed check takes all the strict one takes
    // Every stamp stands for one time: its whole seconds come back.
    for (timestamp t : {reply.reference(), reply.originate(), reply.receive(), reply.transmit()}) {
        timespec u = to_unix(t);
        if (to_timestamp(u).seconds != t.seconds || u.tv_nsec < 0 || u.tv_nsec >= 1000000000)
            std::abort();
    }
    // A correction moves the clock by about -2 s to +4 s, never more.
    timespec corrected{};
    if (corrected_time(reply, arrival, corrected)) {
        long long const moved =
            static_cast<long long>(corrected.tv_sec) - static_cast<long long>(to_unix(arrival).tv_sec);
        if (corrected.tv_nsec < 0 || corrected.tv_nsec >= 1000000000 || moved < -3 || moved > 4)
            std::abort();
    }
    return 0;
}
