// An uploaded SSL VPN client profile (Storable bytes) into its entries and
// the OpenVPN lines they give.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qv/zel/Astaro/profile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::map<std::string, std::string> entries;
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    if (qv::zel::Astaro::parse_profile(bytes, entries) == qv::zel::Astaro::parse_outcome::parsed)
        (void)qv::zel::Astaro::config_text(entries);
    return 0;
}
