// The "gre" items of zelGet and zelSet: the tunnels (at most five,
// numbered 0 to 4) with their settings, link state and keep-alive
// counters; "add", and per tunnel "delete", "change", "kaClear" and the
// single settings.  A changed tunnel is rebuilt by the monitor thread on
// its next cycle; "commit" stores the tunnels.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int gre_no_tunnel = -122;      // as for too few arguments
inline constexpr int gre_unknown_field = -111;
inline constexpr int gre_full = -1;             // "add" when five tunnels exist
inline constexpr int gre_label_limit = 10;      // characters, after filter_name

bool gre_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool gre_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
