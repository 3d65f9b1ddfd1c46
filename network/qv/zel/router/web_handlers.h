// The routing pages' ASP calls zelGet(...) and zelSet(...) of the group
// "route": argv[0] is "route", argv[1] the list ("default", "static",
// "policy", "qos"), then the list's keyword, index and value.  Both answer
// through the request's result and return true.
//
// Answers: "0" done, a check's code for "validate", "-10" no entry at the
// index (or a full list for "add"), "-11" an unknown list or keyword of a
// set (and of a get on the static list), "-100" an unknown default route,
// list or keyword of a get, or no shaping setting for the interface,
// "-122" too few arguments; "Access denied" for "add" without the write
// right.  They run on the web server's thread; entries are changed under
// their list's lock, the default routes under the router's lock.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::router {

int WebGetHandler(lum::web::request& request, int argc, char const** argv, arena& a);
int WebSetHandler(lum::web::request& request, int argc, char const** argv, arena& a);

inline constexpr int web_done = 0;
inline constexpr int web_no_entry = -10;
inline constexpr int web_unknown_set = -11;
inline constexpr int web_unknown_get = -100;
inline constexpr int web_too_few = -122;

}  // namespace qv::zel::router
