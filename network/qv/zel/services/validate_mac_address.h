// The Ethernet-address check shared by the firewall's MAC matches and the
// DHCP server's static leases.
#pragma once

#include <string>

namespace qv::zel::services {

// Six fields of one or two hexadecimal digits, either case, separated by
// colons, and nothing else.  On success the text becomes the canonical
// form (two lower-case digits a field, "00:1a:2b:3c:4d:5e") and the
// answer is true; otherwise the text stays as it was.
bool validate_mac_address(std::string& text);

}  // namespace qv::zel::services
