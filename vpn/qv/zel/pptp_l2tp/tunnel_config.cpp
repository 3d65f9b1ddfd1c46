/*
 * Moves a tunnel's settings between its fields and three stored records, and judges whether they
 * can be used. `update` cuts each record at ';' into keyed values and `finalise` formats them back
 * under the same keys. Nothing is escaped on the way, so a ';' inside a value other than the
 * password would split it at the next read.
 */
#include "qv/zel/pptp_l2tp/tunnel_config.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace qv::zel::pptp_l2tp {

namespace {

constexpr int decimal = 10;

std::string key(char const* stem, int n) { return stem + std::to_string(n); }

bool number_true(char const* value) { return std::strtol(value, nullptr, decimal) != 0; }

// Text without leading digits gives 0, so an unreadable type becomes PPTP.
int number(char const* value) { return static_cast<int>(std::strtol(value, nullptr, decimal)); }

// The unsigned parameter matters: std::isalnum is undefined for negative values other than EOF.
bool name_character(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
}

}  // namespace

bool plain_word(std::string const& text) {
    // As unsigned, bytes from 0x80 up lie above the blank and pass, so UTF-8 text is accepted.
    // Empty text passes too, which lets a tunnel go without a domain; host and user are tested for
    // that separately.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f || c == '"' || c == ';')
            return false;
    return true;
}

tunnel_config::tunnel_config(lum::configs::agent& agent, int n)
    : host_domain(agent, key("pptp-conf-host-dom-", n), ""),
      user_password(agent, key("pptp-conf-user-pass-", n), ""),
      other(agent, key("pptp-conf-other-", n), "") {}

void tunnel_config::update() {
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(host_domain, ';', value, next)) {
        if (k == 'h')
            host = value;
        else if (k == 'd')
            domain = value;
    }
    value = next = nullptr;
    // The last argument names the key whose value runs to the record's end: "u=ann;p=a;b" gives
    // the password "a;b".
    while (char const k = lum::configs::tokenise_element(user_password, ';', value, next, 'p')) {
        if (k == 'u')
            user = value;
        else if (k == 'p')
            password = value;
    }
    value = next = nullptr;
    while (char const k = lum::configs::tokenise_element(other, ';', value, next)) {
        switch (k) {
        case 'v': valid = number_true(value); break;
        case 'e': enabled = number_true(value); break;
        case 'l': name = value; break;
        case 't': type = number(value); break;
        case 'm': mtu = number(value); break;
        case 'w': windows_server = number_true(value); break;
        default: break;
        }
    }
}

void tunnel_config::finalise() {
    host_domain.formatted_set("h=%s;d=%s", host.c_str(), domain.c_str());
    user_password.formatted_set("u=%s;p=%s", user.c_str(), password.c_str());
    other.formatted_set("v=%d;e=%d;l=%s;t=%d;m=%d;w=%d", valid ? 1 : 0, enabled ? 1 : 0,
                        name.c_str(), type, mtu, windows_server ? 1 : 0);
}

int tunnel_config::validate() {
    // Cleared before the tests, so each early return leaves the tunnel inactive. The first failure
    // is the answer: the name "1office" gives bad_name whatever the host holds.
    valid = false;
    if (name.empty())
        return no_name;
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        return bad_name;
    for (unsigned char c : name)
        if (!name_character(c))
            return bad_name;
    if (host.empty() || !plain_word(host))
        return bad_host;
    if (user.empty() || !plain_word(user) || !plain_word(domain))
        return bad_user;
    if (password.empty())
        return no_password;
    valid = true;
    return accepted;
}

}  // namespace qv::zel::pptp_l2tp
