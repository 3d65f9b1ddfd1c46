// The "ipsec" items of zelGet and zelSet: argument 0 "ipsec", argument 1
// the item.  Both set the answer and return true.
#pragma once

namespace lum::web {
class request;
}
namespace qv::zel {
class arena;
}

namespace qv::zel::ipsec {

bool WebGetHandler(lum::web::request& r, int argc, char const** argv, arena& a);
bool WebSetHandler(lum::web::request& r, int argc, char const** argv, arena& a);

// Result codes.
constexpr int WEB_DONE = 0;
constexpr int WEB_NO_MANAGER = -1;
constexpr int WEB_NO_TUNNEL = -4;
constexpr int WEB_BAD_MAP = -10;
// An XAUTH user, certificate name or algorithm text holding ';', which
// would end its value inside the tunnel's record.
constexpr int WEB_REFUSED_VALUE = -11;
constexpr int WEB_BAD_MAP_FIELD = -20;
constexpr int WEB_BAD_ITEM = -100;
constexpr int WEB_BAD_TOP_ITEM = -111;

}  // namespace qv::zel::ipsec
