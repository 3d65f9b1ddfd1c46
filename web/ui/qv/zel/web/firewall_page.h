// The "firewall" items of zelGet and zelSet: the switches of each pair of
// a local and a WAN interface, the remote-management packet filters, the
// daemons' service accesses, the four lists (port forwards, custom
// filters, MAC filters, custom NAT) with their packet matches, the MAC
// filters' defaults, the connection-tracking helpers, and the request for
// the monitor thread to rebuild the rule set ("queued-reload").
//
// Changes are made in memory, the shared settings under the firewall's
// settings lock and list records under their list's, the locks the rule
// builder takes for its copy and its walk; "commit" stores them.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int firewall_no_pair = -1;
inline constexpr int firewall_no_record = -10;      // a list index, or a packet filter to set
inline constexpr int firewall_unknown_item = -11;   // also a service access's uncovered interface
inline constexpr int firewall_no_helper = -20;
inline constexpr int firewall_unknown_filter_item = -50;
inline constexpr int firewall_no_access = -120;

inline constexpr int firewall_helper_count = 5;   // ftp, tftp, h323, pptp, irc

bool firewall_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool firewall_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
