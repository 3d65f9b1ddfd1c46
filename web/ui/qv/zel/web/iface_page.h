// The "iface" items of zelGet and zelSet: lists of the active interfaces
// by a filter, one interface's configured and live settings and counters,
// and its configured addressing (mode, address, netmask, gateway, MTU,
// use of its name servers).  An interface is named by its number or its
// exact name; "class" answers its class (0 local, 1 WAN, 2 VPN, 3 serial
// PPP, 4 GRE).  A change is held in the entry until the interface
// configuration is next applied (at the next start); "commit" stores it.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int iface_no_interface = -2;
inline constexpr int iface_unknown_item = -10;   // also a value that is not set (-1)
// "ip", "nm" or "gw" with a text that is no IPv4 address (an empty one
// clears the setting).
inline constexpr int iface_refused_address = -11;

bool iface_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool iface_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
