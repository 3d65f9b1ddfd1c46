// The "vrrpd" service of the "services" items: VRRP (virtual router id,
// priority, advertisement interval, virtual address, the interface whose
// health it watches) and the connection tester that holds it back while
// a polled target is silent; their states, and one-off reachability
// tests that a page starts ("poll-test" "new"), follows ("status") and
// cancels.  Called with the list from the service name on (services_page.h).
#pragma once

#include <cstddef>

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int vrrpd_unknown_item = -11;
inline constexpr int vrrpd_no_interface = -22;   // or an unknown "monitored-interface" item
inline constexpr int keepalives_unknown_item = -50;
inline constexpr int keepalives_no_poller = -100;

// The "configure" values: enabled, id, priority, interval, virtual
// address, watched interface id (0 or 50: none), tester operation, poll
// period, retry period, failure count, poller protocol, poller address.
inline constexpr int configure_values = 12;
// The poller's target, so that it stays whole in its record.
inline constexpr std::size_t poller_target_limit = 100;

bool vrrpd_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool vrrpd_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
