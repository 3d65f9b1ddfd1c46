/*
 * Writes and recognises the keepalive's 48 bytes. Building and examining share the big-endian
 * helpers and the offsets, so both agree on where a field lies. No state is kept: the caller hands
 * in a buffer and host-order addresses. Examining settles the length before it reads a field.
 */
#include "qv/zel/Gre/packet.h"

namespace qv::zel::Gre {

namespace {

constexpr unsigned char version_and_length = 0x45;   // IPv4, five words
constexpr unsigned char outgoing_ttl = 255;

// Offsets in an IPv4 header, and of the GRE type after it.
constexpr std::size_t at_total_length = 2;
constexpr std::size_t at_ttl = 8;
constexpr std::size_t at_protocol = 9;
constexpr std::size_t at_checksum = 10;
constexpr std::size_t at_source = 12;
constexpr std::size_t at_destination = 16;
// 20 + 2 = 22: the type is the second half of the four GRE bytes, after the flags and version.
constexpr std::size_t at_gre_type = ip_header_size + 2;

void put16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void put32(unsigned char* at, std::uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value & 0xffff);
}

unsigned get16(unsigned char const* at) { return (unsigned{at[0]} << 8) | at[1]; }

std::uint32_t get32(unsigned char const* at) {
    return (static_cast<std::uint32_t>(get16(at)) << 16) | get16(at + 2);
}

}  // namespace

std::uint16_t ip_header_checksum(unsigned char const* header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < ip_header_size; i += 2)
        sum += get16(header + i);
    // Folds the carries back until 16 bits remain. One pass may not do: 0x1ffff becomes 0x10000,
    // which needs a second pass to become 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void MakeIpHeader(unsigned char* header, unsigned total_length, std::uint32_t source,
                  std::uint32_t destination) {
    header[0] = version_and_length;
    header[1] = 0;
    put16(header + at_total_length, total_length);
    put16(header + 4, 0);   // identification
    header[at_ttl] = outgoing_ttl;
    header[at_protocol] = gre_protocol;
    // The field must be zero while the sum is taken, and the sum comes last because it covers the
    // other header bytes, including 6 and 7 as the caller left them.
    put16(header + at_checksum, 0);
    put32(header + at_source, source);
    put32(header + at_destination, destination);
    put16(header + at_checksum, ip_header_checksum(header));
}

void build_keepalive(unsigned char* packet, std::uint32_t local, std::uint32_t remote) {
    unsigned char* inner = packet + inner_packet_size;
    // Only the two GRE types are written here; the GRE flags stay zero because the buffer was
    // zeroed.
    put16(inner + at_gre_type, type_keepalive_reply);
    MakeIpHeader(inner, inner_packet_size, remote, local);
    put16(packet + at_gre_type, type_ipv4);
    MakeIpHeader(packet, keepalive_size, local, remote);
}

examined examine_packet(unsigned char const* data, std::size_t length, std::uint32_t local,
                        std::uint32_t remote) {
    // 24 bytes cover the reads up to the GRE type at 22 and 23, so nothing below needs its own
    // bounds check until the inner packet.
    if (length < inner_packet_size)
        return {verdict::too_short};
    unsigned const total = get16(data + at_total_length);
    if (total != length)
        return {verdict::bad_length, total};
    if (data[at_protocol] != gre_protocol)
        return {verdict::bad_protocol, total, data[at_protocol]};
    if (get32(data + at_source) != remote || get32(data + at_destination) != local)
        return {verdict::other_endpoint, total, gre_protocol};
    unsigned const type = get16(data + at_gre_type);
    if (type == type_keepalive_reply)
        return {verdict::reply, total, gre_protocol};
    unsigned char const* inner = data + inner_packet_size;
    // The length test stands before the inner reads, and && stops there: a 24-byte datagram has no
    // byte at inner. The inner addresses are the reverse of the outer ones, local to remote, since
    // that packet is to travel back to the peer.
    bool const keepalive = type == type_ipv4 && length == keepalive_size &&
                           get16(inner + at_total_length) == inner_packet_size &&
                           inner[at_protocol] == gre_protocol &&
                           get32(inner + at_source) == local &&
                           get32(inner + at_destination) == remote &&
                           get16(inner + at_gre_type) == type_keepalive_reply;
    return {keepalive ? verdict::peer_keepalive : verdict::received, total, gre_protocol};
}

}  // namespace qv::zel::Gre
