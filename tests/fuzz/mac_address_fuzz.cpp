// The Ethernet-address check of MAC filters and static leases, on any
// text a form can bring: an accepted text becomes its canonical form,
// which is accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/services/validate_mac_address.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    std::string const before = text;
    if (!qv::zel::services::validate_mac_address(text)) {
        if (text != before)
            std::abort();
        return 0;
    }
    std::string again = text;
    if (text.size() != 17 || !qv::zel::services::validate_mac_address(again) || again != text)
        std::abort();
    return 0;
}
