// The dial-on-demand items of a serial PPP endpoint's dial-out link, as
// the "serial" group hands them on: argv[0] is the item, argv[1] its
// value.  The redial times are held in seconds and shown in minutes.
//
//   get: "mode", "nums", "idle-minute", "max-attempts",
//        "min-good-connect-time-minute", "time-redials-minute",
//        "backoff-time-redials-minute", "dialing-timeout-second", "debug",
//        "state", "state-desc", "last-result", "can-start", "can-stop"
//   set: the settings with a value, and "reset" (applies the mode),
//        "start", "stop"
//
// The caller keeps the manager's loop parked (its guard) meanwhile.
#pragma once

#include "lum/web/request.h"

namespace qv::zel::diald {
class manager;
}

namespace qv::zel::web {

inline constexpr int diald_unknown_item = -20;
// A phone list with a line break, which its record cannot hold.
inline constexpr int diald_refused_value = -21;
// The phone list is one record of its own: at most this many characters.
inline constexpr int diald_nums_limit = 196;

bool diald_get_handler(diald::manager& m, lum::web::request& r, int argc, char const** argv);
bool diald_set_handler(diald::manager& m, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
