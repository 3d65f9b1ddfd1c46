// A line of the DSL module's network state, read for a PPP and a MER
// connection: taken only when its whole first field is the connection's
// interface and it has seven fields; a name is never read as an address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/dsl/text_fields.h"

using namespace qv::zel::dsl;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size) {
    std::string const line(reinterpret_cast<char const*>(bytes), size);
    for (char const* name : {"ppp_0_8_35_1", "nas_0_0_32"}) {
        network_state_report r;
        if (!read_network_state(line, name, r))
            continue;
        auto const fields = blank_fields(line);
        if (fields.size() < 7 || fields[0] != name)
            std::abort();
        // a name is never taken for an address
        if (r.address.is_valid() && fields[2].find_first_not_of("0123456789.") != std::string::npos)
            std::abort();
        if (r.peer.is_valid() &&
            (fields.size() < 8 || fields[7].find_first_not_of("0123456789.") != std::string::npos))
            std::abort();
    }
    return 0;
}
