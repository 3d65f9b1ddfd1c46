// The "scep" item of the certificate page group: the arguments after
// "scep" (argv[0] the keyword).  Both answer through the request and
// return true.
#pragma once

#include <string>

namespace lum::web {
class request;
}
namespace qv::zel {
class arena;
}

namespace qv::zel::scep {

// "last-request-status", "last-request-message"; else -333.
bool WebGetHandler(lum::web::request& r, int argc, char const** argv, qv::zel::arena& arena);
// "start" with 16 values, "cancel"; else 0.
bool WebSetHandler(lum::web::request& r, int argc, char const** argv, qv::zel::arena& arena);

// Blanks dropped; without ':' the characters are paired and joined by
// ':' ("ab12cd" gives "ab:12:cd").  Case is kept.
std::string NormaliseFingerprint(std::string const& text);

}  // namespace qv::zel::scep
