// The "services" items of zelGet and zelSet: the LAN services.  Argument
// 1 names the service, "dhcpd" (the DHCP server and its static leases),
// "zebra" (the routing daemons and their files), "dyndns" (the dynamic
// DNS client) or "vrrpd" (VRRP and its connection tester, vrrp_page.h),
// argument 2 the item.  Each service's items are answered as a group's
// are, from the service name on: the service in place of the group.
//
// Settings change in the supervisor's working records, under its mutex;
// the three "restart" items set its requests, which its next check takes.
// The dynamic DNS password is never answered; an empty one keeps it.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int services_unknown_service = -10;
inline constexpr int dhcpd_unknown_item = -10;
inline constexpr int dhcpd_no_entry = -10;        // a static-lease index that names no entry
inline constexpr int dhcpd_unknown_field = -12;   // a static-lease field
inline constexpr int zebra_unknown_get_item = -15;
inline constexpr int zebra_unknown_set_item = -10;
inline constexpr int dyndns_unknown_item = -10;
// A text that would not stay one value of its record (a ';' where the
// record reads one as its end, a line break): refused, nothing changed.
inline constexpr int services_refused_value = -14;

inline constexpr int lease_label_limit = 30;
inline constexpr int dyndns_domain_limit = 124;
inline constexpr int dyndns_user_limit = 64;
inline constexpr int dyndns_password_limit = 64;

bool services_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool services_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
