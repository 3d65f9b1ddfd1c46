// The "power" items of zelGet and zelSet: the daily power schedule of
// units with a power controller, and the warning of a shutdown soon.
// Units without the controller answer "0" to every get and "-1" to
// every set.
#pragma once

#include <ctime>

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int power_unknown_item = -10;
// A shutdown less than this many seconds ahead is warned of.
inline constexpr unsigned long shutdown_warning_seconds = 300;

// "0" not enabled, "2" shutting down now, "1" the next shutdown less
// than shutdown_warning_seconds ahead (a past one is not), else "0".
int shutdown_warning(bool enabled, bool shutting_down, std::time_t next, std::time_t now);

bool power_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool power_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
