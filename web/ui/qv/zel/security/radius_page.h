// The "sec" items of zelGet and zelSet: the RADIUS login settings as the
// settings page reads and changes them.  Changes stay in memory until the
// page commits; the secret is never sent back.
#pragma once

#include <string>
#include <string_view>

#include "lum/web/request.h"
#include "qv/zel/security/radius_database.h"

namespace qv::zel::security {

inline constexpr int page_refused = -10;
inline constexpr int page_too_few = -122;  // fewer arguments than the item needs
inline constexpr std::size_t server_text_limit = 50;
inline constexpr std::size_t secret_text_limit = 50;

// The answer of zelGet("sec", item): "-10" for an unknown item.
std::string sec_get(radius_database const& db, std::string_view item);
// zelSet("sec", item, value): 0, or -10 for an unknown item or a value
// out of range.
int sec_set(radius_database& db, std::string_view item, std::string_view value);

// The ASP entry points: argv[0] the group, argv[1] the item, argv[2] the
// value; they set the call's result.
bool sec_get_handler(radius_database const& db, lum::web::request& r, int argc, char const** argv);
bool sec_set_handler(radius_database& db, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::security
