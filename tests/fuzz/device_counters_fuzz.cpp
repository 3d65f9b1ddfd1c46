// The registry's reading of the kernel's /proc/net/dev text: the first
// line of the input names the device (at most 15 characters), the rest is
// the table.
#include <cstdint>
#include <string>

#include "qv/zel/interface/counters.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    auto const end = input.find('\n');
    if (end == std::string::npos)
        return 0;
    std::string const device = input.substr(0, end < 15 ? end : 15);
    qv::zel::interface::device_counters c;
    if (qv::zel::interface::find_device_counters(input.substr(end + 1), device, c) && c.rx_bytes &&
        c.tx_bytes)
        (void)(*c.rx_bytes + *c.tx_bytes);
    return 0;
}
