// The "dsl" items of zelGet and zelSet: the DSL line's settings, state,
// statistics and event outputs, and the list of PVC connections ("conn").
// Only "support" answers on a unit without the DSL module; every other
// item answers "-10" there.  The line data and the connections are read
// and changed under the manager's data lock; the calls that wake the
// module's parser ("config-change", "snap", "add", "del") run outside it.
#pragma once

#include <functional>
#include <string>

#include "lum/web/request.h"

namespace qv::zel::dsl {
class manager;
struct connection_data;
}  // namespace qv::zel::dsl

namespace qv::zel::web {

inline constexpr int dsl_missing = -10;          // no DSL manager, connection or connection item
inline constexpr int dsl_refused_value = -11;    // a text that would not stay one record value
inline constexpr int dsl_unknown_item = -22;
inline constexpr int dsl_no_generator = -1;      // "events" with another number than 0 or 1
inline constexpr int dsl_bad_row = -111;
inline constexpr int dsl_bad_column = -121;
// The PPP texts are whole record values.
inline constexpr int dsl_ppp_text_limit = 196;

// Seconds of uptime, as the connections time their connects.
using uptime_clock = std::function<unsigned long()>;

bool dsl_get_handler(dsl::manager* m, lum::web::request& r, int argc, char const** argv,
                     uptime_clock const& clock);
bool dsl_set_handler(dsl::manager* m, lum::web::request& r, int argc, char const** argv);

// One connection's item as "conn" answers it, at `now` (uptime seconds);
// false for an item it does not have.
bool connection_item(dsl::connection_data const& c, char const* item, unsigned long now,
                     std::string& answer);
// Sets one connection's item: "0", dsl_refused_value, or dsl_missing for
// an item it does not have.
int set_connection_item(dsl::connection_data& c, char const* item, char const* value);

}  // namespace qv::zel::web
