// A line of the DSL module's DNS file: a server only from a line that
// begins with the word "nameserver", and only a dotted quad.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/dsl/text_fields.h"

using namespace qv::zel::dsl;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size) {
    std::string const line(reinterpret_cast<char const*>(bytes), size);
    lum::tcpip::address server;
    if (!read_nameserver(line, server))
        return 0;
    if (line.compare(0, 10, "nameserver") != 0 || !server.is_valid())
        std::abort();
    in_addr a{};
    if (::inet_pton(AF_INET, server.get_address_str().c_str(), &a) != 1)
        std::abort();
    return 0;
}
