// RADIUS packets (RFC 2865) with the Message-Authenticator of RFC 3579:
// building the Access-Request, decoding and judging an answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv/zel/radius/pairs.h"

namespace qv::zel::radius {

inline constexpr std::size_t packet_buffer_size = 2048;
inline constexpr std::size_t header_size = 20;
inline constexpr std::size_t vector_size = 16;
inline constexpr std::size_t password_limit = 128;  // hidden bytes, 8 blocks

enum codes : std::uint8_t {
    access_request = 1,
    access_accept = 2,
    access_reject = 3,
    access_challenge = 11,
};

enum attributes : std::uint32_t {
    attr_user_name = 1,
    attr_user_password = 2,
    attr_nas_ip_address = 4,
    attr_nas_port = 5,
    attr_service_type = 6,
    attr_vendor_specific = 26,
    attr_proxy_state = 33,
    attr_message_authenticator = 80,
    attr_client_ip_address = 1052,  // pseudo attribute: the sender
};

using authenticator = std::array<std::uint8_t, vector_size>;
using packet_buffer = std::array<std::uint8_t, packet_buffer_size>;

// A read-only view of received bytes.
struct bytes {
    std::uint8_t const* data = nullptr;
    std::size_t length = 0;
    std::size_t size() const { return length; }
    std::uint8_t operator[](std::size_t i) const { return data[i]; }
};

// 16 bytes from the system's random source; false when it failed.
bool random_vector(authenticator& out);

// RFC 2865 section 5.2: the password padded to whole 16-byte blocks
// (at most password_limit bytes) and hidden with the secret, each block
// chained on the one before.  Answers the number of bytes written to out.
std::size_t rad_pwencode(std::string_view password, std::uint8_t* out, std::string_view secret,
                         authenticator const& vector);

// The salted scheme of RFC 2868 (tunnel passwords) undone.  False when
// the value is malformed.
bool decrypt_attr(std::string_view secret, authenticator const& vector, std::string& value);

// The Access-Request with a Message-Authenticator first, then the pairs
// in order (User-Password hidden).  Answers the packet's length, 0 when
// the pairs do not fit.
std::size_t rad_build_packet(pair_list const& pairs, std::uint8_t identifier,
                             authenticator const& vector, std::string_view secret,
                             packet_buffer& out);

// What an answer says, once decoded.
struct radius_packet {
    std::uint32_t sender = 0;  // host order
    std::uint16_t sender_port = 0;
    std::uint8_t code = 0;
    std::uint8_t identifier = 0;
    authenticator vector{};
    pair_list pairs;
    pair_list proxy_state;
};

// Decodes the attributes of a datagram whose length has been checked.
// Malformed attributes end the walk; nothing is read past `data`.
radius_packet radrecv(dictionary const& dict, bytes data, std::uint32_t sender,
                      std::uint16_t sender_port, std::string_view secret,
                      authenticator const& request_vector);

// The judgement of one answer to the request.
enum class verdict : int {
    accepted = 0,
    rejected = 1,
    bad_length = 8,
    discard = -1,  // not a valid answer to this request: wait on
};

struct request_state {
    std::uint8_t identifier = 0;
    authenticator vector{};
    std::string_view secret;
};

// An answer carrying a Message-Authenticator must verify with it; one
// without is judged by its response authenticator alone (servers such as
// freeradius 3.2.1 send none).  On accepted, service_type is set from the
// answer's Service-Type when it has one.
verdict result_recv(dictionary const& dict, bytes data, std::uint32_t sender,
                    std::uint16_t sender_port, request_state const& request, int& service_type);

}  // namespace qv::zel::radius
