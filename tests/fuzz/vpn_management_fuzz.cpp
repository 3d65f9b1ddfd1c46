// OpenVPN's management answers, in pieces, for both queries; the first
// byte chooses the query and the piece size.
#include <cstdint>

#include "qv/zel/vpn/management.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto const q = data[0] & 1 ? qv::zel::vpn::query::status : qv::zel::vpn::query::state;
    std::size_t const piece = (data[0] >> 1) % 16 + 1;
    int state = 0;
    qv::zel::vpn::management_reader reader(state);
    auto const* text = reinterpret_cast<char const*>(data + 1);
    std::size_t const length = size - 1;
    for (std::size_t at = 0; at < length; at += piece)
        reader.take(text + at, at + piece <= length ? piece : length - at, q);
    return 0;
}
