// The "cert" items of zelGet and zelSet: the certificate stores (counts,
// each store's issuer, subject, common name, validity, renewal days and
// debug flag), their edit and delete, and the SCEP enrolment items after
// "scep", handed to the SCEP code.  Store fields are read under the
// certificate manager's lock; the SCEP calls and the delete run outside
// it (the SCEP code takes its own lock first).
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int cert_no_store = -10;        // an index with no store, or an unknown get item
inline constexpr int cert_unknown_item = -100;   // of zelSet

bool cert_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool cert_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
