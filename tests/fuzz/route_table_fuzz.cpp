// The router's reading of the kernel's /proc/net/route text: the first
// byte picks the metric looked for (0 to 7), the rest is the table.  A
// default route found is one of the table's own whole lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/router/route_table.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr int metrics = 8;
    long const metric = data[0] % metrics;
    std::string const table(reinterpret_cast<char const*>(data) + 1, size - 1);
    auto const found = qv::zel::router::find_default_route(table, metric);
    if (found && (found->device.empty() || table.find(found->device) == std::string::npos ||
                  !found->gateway.is_valid()))
        std::abort();
    std::size_t const end = table.find('\n');
    auto const line = qv::zel::router::read_route_line(table.substr(0, end));
    if (line && line->device.empty())
        std::abort();
    return 0;
}
