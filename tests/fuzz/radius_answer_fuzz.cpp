// The RADIUS client's judgement of an answer: the first byte says which
// checks to make pass (bit 0: the response authenticator, bit 1: the
// Message-Authenticator where there is one), the rest is the datagram as
// it reaches the client for a fixed request.
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lum/md5/md5.h"
#include "qv/zel/radius/dictionary.h"
#include "qv/zel/radius/log.h"
#include "qv/zel/radius/packet.h"

using namespace qv::zel::radius;

namespace {

constexpr char secret[] = "fuzz-secret";
constexpr std::uint8_t identifier = 0x2a;

dictionary const& dict() {
    static dictionary d = [] {
        dictionary x;
        x.dict_load_text("VENDOR Acme 9\nATTRIBUTE Service-Type 6 integer\n"
                     "ATTRIBUTE Tunnel-Password 69 string has_tag,encrypt=1\n"
                     "ATTRIBUTE Tunnel-Type 64 integer has_tag\nATTRIBUTE Odd 70 string encrypt=2\n"
                     "ATTRIBUTE Acme-Id 1 integer Acme\nATTRIB_NMC Usr-Thing 0x99 string\n",
                     "fuzz");
        return x;
    }();
    return d;
}

authenticator request_vector() {
    authenticator v;
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(i);
    return v;
}

// The offset of the first top-level Message-Authenticator, 0 if none.
std::size_t message_authenticator(std::vector<std::uint8_t> const& p) {
    for (std::size_t pos = header_size; pos + 2 <= p.size() && p[pos + 1] >= 2 &&
                                        p[pos + 1] <= p.size() - pos;
         pos += p[pos + 1])
        if (p[pos] == attr_message_authenticator)
            return p[pos + 1] == 18 ? pos : 0;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    set_log_sink([](char const*) {});
    if (size < 1 || size > packet_buffer_size + 1)
        return 0;
    std::uint8_t const flags = data[0];
    std::vector<std::uint8_t> p(data + 1, data + size);
    authenticator const ra = request_vector();
    if (p.size() >= header_size) {
        std::memcpy(&p[4], ra.data(), ra.size());
        std::size_t const ma = message_authenticator(p);
        if ((flags & 2) && ma) {
            std::memset(&p[ma + 2], 0, 16);
            unsigned int n = 16;
            HMAC(EVP_md5(), secret, sizeof secret - 1, p.data(), p.size(), &p[ma + 2], &n);
        }
        if (flags & 1) {
            lum::md5::sum s;
            s.append(p.data(), static_cast<int>(p.size()));
            s.append(secret, sizeof secret - 1);
            s.finish(&p[4], 16);
        } else {
            std::memcpy(&p[4], data + 1 + 4, 16);
        }
    }
    request_state request;
    request.identifier = identifier;
    request.vector = ra;
    request.secret = secret;
    int service_type = -1;
    verdict v = result_recv(dict(), bytes{p.data(), p.size()}, 0x7f000001, 1812, request,
                            service_type);
    if (v != verdict::accepted && service_type != -1)
        std::abort();   // only an accepted answer sets the service type
    radius_packet decoded = radrecv(dict(), bytes{p.data(), p.size()}, 0x7f000001, 1812, secret, ra);
    for (auto const& pair : decoded.pairs)
        if (pair.strvalue.size() > value_limit)
            std::abort();
    return 0;
}
