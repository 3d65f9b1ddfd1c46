// The GRE keepalive's bytes: a 48-byte IPv4/GRE packet from the local (L)
// to the remote endpoint (R) that carries a 24-byte IPv4/GRE packet from
// R back to L.  A GRE endpoint that decapsulates it routes the inner
// packet back: it arrives as a GRE packet of protocol type 0, a reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::zel::Gre {

constexpr std::size_t ip_header_size = 20;        // received headers are taken to be this long
constexpr std::size_t gre_header_size = 4;        // no checksum, key or sequence number
constexpr std::size_t inner_packet_size = ip_header_size + gre_header_size;   // 24
constexpr std::size_t keepalive_size = 2 * inner_packet_size;                  // 48
constexpr int gre_protocol = 47;
constexpr std::uint16_t type_ipv4 = 0x0800;
constexpr std::uint16_t type_keepalive_reply = 0;

// Fills an IPv4 header: 0x45, TOS 0, the total length, id 0, TTL 255,
// protocol 47, the addresses (host order) and the header checksum.
// Bytes 6 and 7 (flags and fragment offset) are left as they are.
void MakeIpHeader(unsigned char* header, unsigned total_length, std::uint32_t source,
                  std::uint32_t destination);

// The Internet checksum of an IPv4 header whose checksum field is zero.
std::uint16_t ip_header_checksum(unsigned char const* header);

// The keepalive from local to remote, in a zeroed 48-byte buffer.
void build_keepalive(unsigned char* packet, std::uint32_t local, std::uint32_t remote);

// What a received datagram is.
enum class verdict {
    too_short,         // 23 bytes or fewer: bad
    bad_length,        // the IPv4 total length is not the length received: bad
    bad_protocol,      // not 47: bad
    other_endpoint,    // not from R to L: ignored, counted nowhere
    reply,             // GRE type 0: a reply to our keepalive
    received,          // any other GRE type: tunnel traffic
    peer_keepalive,    // the peer's keepalive: its inner 24 bytes go back
};

struct examined {
    verdict what;
    unsigned total_length = 0;   // the header's, for the bad-length line
    unsigned protocol = 0;       // the header's, for the bad-protocol line
};

// Examines one datagram from the raw socket (IPv4 header included).
examined examine_packet(unsigned char const* data, std::size_t length, std::uint32_t local,
                        std::uint32_t remote);

inline bool accepted(verdict v) {
    return v == verdict::reply || v == verdict::received || v == verdict::peer_keepalive;
}

}  // namespace qv::zel::Gre
