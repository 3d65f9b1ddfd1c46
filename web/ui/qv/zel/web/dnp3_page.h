// The "dnp3" items of zelGet and zelSet: the outstation's settings, its
// four master records ("master" field index [value]) and "restart", which
// puts the settings into force (until then the outstation runs with those
// of its last start).
//
//   get: "has", "mode", "address", "def-master", "use-loopback",
//        "listen-port", "limit-master", "keepalive", "confirm-timeout",
//        "confirm-resends", "unsol-default", "use-local-time";
//        "master" "count" | "valid-count" | "space" | "next-free", and
//        "master" "valid" | "ip-addr" | "ip-port" | "dnp-addr" | "unsol" index
//   set: the settings with a value, "restart", "master" "delete" index,
//        "master" "ip-addr" | "ip-port" | "dnp-addr" | "unsol" index value
//
// Get and set use -15 and -20 the other way round, as the pages expect.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int dnp3_get_unknown_item = -15;
inline constexpr int dnp3_get_unknown_field = -20;
inline constexpr int dnp3_set_unknown_item = -20;
inline constexpr int dnp3_set_unknown_field = -15;
inline constexpr int dnp3_no_master = -111;
// A master's IP address that is not dotted IPv4 (or empty: none).
inline constexpr int dnp3_refused_address = -16;

bool dnp3_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool dnp3_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
