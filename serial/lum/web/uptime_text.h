// A connection's age as the serial pages and the serial server's web
// functions show it: "01:02:05", "1 day 01:01:01", "2 days 00:00:05".
#pragma once

#include <string>

namespace lum::web {

std::string uptime_text(unsigned long seconds);

}  // namespace lum::web
