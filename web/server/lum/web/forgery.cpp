/*
 * Decides whether a request may change something: it must be a POST, carry the expected token and,
 * if it names the page it came from, name this host. The host check compares the authority cut out
 * of Origin or Referer with the Host header.
 */
#include "lum/web/forgery.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cctype>
#include <cstring>

#include "lum/web/request.h"

namespace lum::web {
namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because a view need not end in a null character.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The request's own host as its Host header names it.
bool names_this_host(request const& r, std::string_view url) {
    std::string_view const host = r.get_var("HTTP_HOST");
    std::string_view const authority = url_authority(url);
    return !host.empty() && !authority.empty() && same_text_ignoring_case(host, authority);
}

}  // namespace

std::string_view url_authority(std::string_view url) {
    auto const scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return {};
    for (char c : url.substr(0, scheme))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return {};
    std::string_view rest = url.substr(scheme + 3);
    auto const end = rest.find_first_of("/?#");
    rest = rest.substr(0, end);
    // user information never names the host
    if (rest.empty() || rest.find('@') != std::string_view::npos)
        return {};
    return rest;
}

bool trusted_change(request const& r, char const* given) {
    if (std::strcmp(r.get_var("REQUEST_METHOD"), "POST") != 0)
        return false;
    std::string_view const expected = r.get_var("AUTH_TOKEN");
    std::string_view const token = given ? given : "";
    // An empty expected token refuses everything; otherwise an empty given one would match it. The
    // sizes must agree before CRYPTO_memcmp, which reads the same number of bytes from both and
    // takes a time independent of their contents.
    if (expected.empty() || token.size() != expected.size() ||
        CRYPTO_memcmp(token.data(), expected.data(), expected.size()) != 0)
        return false;
    // An Origin of "null" (a sandboxed frame, a file) names no host.
    if (r.test_var("HTTP_ORIGIN"))
        return names_this_host(r, r.get_var("HTTP_ORIGIN"));
    // Referer is consulted only without an Origin; with neither, the token alone decides.
    if (r.test_var("HTTP_REFERER"))
        return names_this_host(r, r.get_var("HTTP_REFERER"));
    return true;
}

bool trusted_change(request const& r) { return trusted_change(r, r.get_var(token_field)); }

}  // namespace lum::web
