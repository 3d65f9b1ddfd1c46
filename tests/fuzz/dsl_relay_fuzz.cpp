// A datagram of the DSL module's syslog, with PPP debug on and off: only
// a "pppd[" line is logged, as long as it came, with the router's time in
// place of the module's.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/dsl/line_status.h"

using namespace qv::zel::dsl;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size) {
    if (size > longest_datagram)
        size = longest_datagram;   // what one read of the relay takes
    std::string const datagram(reinterpret_cast<char const*>(bytes), size);
    std::string const now = "Dec 27 01:02:03";
    relayed_text const quiet = relay_text(datagram, false, now);
    relayed_text const loud = relay_text(datagram, true, now);
    bool const ppp = datagram.find("pppd[") != std::string::npos;
    if (quiet.log || quiet.wake != loud.wake || quiet.fast_poll != loud.fast_poll)
        std::abort();
    if ((loud.log || quiet.fast_poll) && !ppp)
        std::abort();
    if (loud.log) {
        std::size_t const mark = datagram.find('>');
        if (loud.text.size() != datagram.size() || loud.text.compare(mark + 1, now.size(), now) != 0 ||
            loud.text.compare(0, mark + 1, datagram, 0, mark + 1) != 0)
            std::abort();
    }
    return 0;
}
