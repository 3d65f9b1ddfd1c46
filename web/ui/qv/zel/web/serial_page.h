// The "serial" items of zelGet and zelSet: the unit's serial ports (count,
// status, the function list of a port's selector, byte counts, class,
// hardware fault, modem lines), and each port's PPP endpoint with its
// dial-on-demand link ("ppp", n, item...; "diald" items in diald_page.h).
// The port functions' own settings are the serial server's "serCtlGet"
// and "serCtlSet".
//
//   get: "has-serserver", "status", "enum" n flag, "bytes" port "tx"|"rx",
//        "ppp" "has", "ppp" n item, and per port: "type" port,
//        "hw-fault" port, "line-state" port line (as of the last
//        "line-state-snap")
//   set: "ppp" n item value, "line-state-snap" port
//
// The password is never answered; an empty one keeps the stored password.
// Every call runs with the serial loop parked (its guard): the endpoints
// and their dial-on-demand managers are the loop's.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int serial_too_few = -10;            // no port argument
inline constexpr int serial_no_port = -100;           // a port the unit does not have
inline constexpr int serial_unknown_item = -50;       // after the port
inline constexpr int serial_no_endpoint = -13;
inline constexpr int serial_unknown_ppp_item = -14;
// An address that is not dotted IPv4, a user name pppd cannot take, or a
// user name or password its record or the PPP secrets files cannot hold.
inline constexpr int serial_refused_value = -15;

inline constexpr int serial_user_limit = 64;       // PPP user name
inline constexpr int serial_password_limit = 64;

bool serial_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool serial_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
