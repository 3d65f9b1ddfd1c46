// Cross-site request forgery: a browser that holds the device's Basic
// credentials sends them with any request another site makes it send.  A
// call that changes state therefore acts only on a POST that carries the
// anti-forgery token of the login it came with ("AUTH_TOKEN", set by the
// login step) and whose Origin, or else Referer, when the browser sent
// one, names the host the request was sent to.
#pragma once

#include <string_view>

namespace lum::web {

class request;

// The form field that carries the token back.
inline constexpr char const* token_field = "csrf";

// `given` is the token the request carried (its form field).
bool trusted_change(request const& r, char const* given);
// The same, with the token read from the request's variables.
bool trusted_change(request const& r);

// "host[:port]" of an absolute URL ("scheme://host[:port]/..."); empty
// when the text is not one.
std::string_view url_authority(std::string_view url);

}  // namespace lum::web
