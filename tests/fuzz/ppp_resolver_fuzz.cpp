// The name servers of a PPP link, from the resolver file its up script
// writes with what the peer sent.
#include <cstdint>
#include <string>

#include "qv/zel/ppp/update_dns.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const found =
        qv::zel::ppp::read_resolver(std::string(reinterpret_cast<char const*>(data), size));
    for (auto const& a : found.servers)
        (void)a.get_address_str();
    return 0;
}
