// A dhcpd leases file as any LAN client's chosen names, or a restored
// file, can make it: read into the table and written as the page's rows.
// The rows carry no markup but their own tags, and one row per address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "qv/zel/services/generators.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto const leases = qv::zel::services::read_dhcp_leases(text);
    std::set<unsigned long> addresses;
    for (auto const& l : leases) {
        if (l.mac.empty() || !l.address.is_valid_and_nonzero() || !l.active)
            std::abort();
        if (!addresses.insert(l.address.get_host_address()).second)
            std::abort();
    }
    std::string rows = qv::zel::services::lease_rows(leases, "a");
    for (std::string const tag : {"<tr>", " <td a>"})
        for (std::size_t at; (at = rows.find(tag)) != std::string::npos;)
            rows.erase(at, tag.size());
    if (rows.find('<') != std::string::npos || rows.find('>') != std::string::npos)
        std::abort();
    return 0;
}
