// The packet-match criteria of a firewall or routing entry, read and
// changed from the web pages: argv[0] names the criterion ("inc-iface",
// "out-iface", "proto", "src-mac", "src-addr", "src-port", "dest-addr",
// "dest-port", and the "-edit" and "-m" forms for reading).  Both answer
// through the request's result and return true.
#pragma once

#include "lum/web/request.h"
#include "qv/zel/firewall/packet_match.h"

namespace qv::zel::web {

// The criterion's value ("-1" or "Any" when it is off), or "1"/"0" for the
// "-m" keywords; "-100" for an unknown keyword.
int firewall_match_get_handler(firewall::packet_match& match, lum::web::request& request, int argc,
                               char const** argv);
// argv: keyword, value, on (non-zero) or off.  "0"; "-10" for an unknown
// keyword or a value a record cannot hold; "-25" for fewer than three
// arguments.
int firewall_match_set_handler(firewall::packet_match& match, lum::web::request& request, int argc,
                               char const** argv);

// Result codes of the match handlers.
inline constexpr int match_unknown_get = -100;
inline constexpr int match_unknown_set = -10;
inline constexpr int match_too_few = -25;

}  // namespace qv::zel::web
