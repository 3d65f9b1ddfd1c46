/*
 * Converts a PPP endpoint's settings between typed fields and two stored text records, one for the
 * line and one for the user. The constructor gives each port its own default addresses, update()
 * reads the records over the fields, and finalise() writes the fields back. The key letters in the
 * two directions must agree.
 */
#include "qv/zel/serial/ppp/data.h"

#include <cstdlib>

namespace qv::zel::serial::ppp {

namespace {

constexpr int first_subnet = 101;   // port 0's 10.100.101.0

std::string address_text(int port, int host) {
    return "10.100." + std::to_string(port + first_subnet) + "." + std::to_string(host);
}

std::string record_key(char const* base, int port) { return base + std::to_string(port); }

}  // namespace

data::data(lum::configs::agent& agent, int port)
    : local(address_text(port, 1)),
      remote(address_text(port, 2)),
      params(agent, record_key("serial-ppp-ep-params-", port), ""),
      userpass(agent, record_key("serial-ppp-ep-userpass-", port), "") {}

// A key missing from the record leaves its field alone: the default the first time, the present
// value later.
void data::update() {
    char* value = nullptr;
    char* next = nullptr;
    while (char const key = lum::configs::tokenise_element(params, ';', value, next)) {
        // Worked out for every key, though the two addresses use the text itself.
        int const n = static_cast<int>(std::strtol(value, nullptr, 10));
        switch (key) {
        case 'l': local.set_address(value); break;
        case 'r': remote.set_address(value); break;
        case 'a': authentication = n; break;
        case 'd': direct_cable = n; break;
        case 'q': ppp_mode = n; break;
        case 'c': authenticate_as_client = n != 0; break;
        case 'e': specify_local = n != 0; break;
        case 'f': specify_remote = n != 0; break;
        case 'p': proxy_arp = n != 0; break;
        case 'z': debug = n != 0; break;
        // Older records, never written: 0 means specified.
        case 'm': specify_local = n == 0; break;
        case 's': specify_remote = n == 0; break;
        default: break;
        }
    }
    // Both must be null again, or the second scan would go on from the end of the first record.
    value = nullptr;
    next = nullptr;
    // With this key "u=ann;p=a;b" gives the password "a;b" and does not stop at the semicolon.
    constexpr char last_key = 'p';   // the password runs to the end
    while (char const key = lum::configs::tokenise_element(userpass, ';', value, next, last_key)) {
        if (key == 'u')
            user = value;
        else if (key == 'p')
            password = value;
    }
}

// The password must stay last in its record, because update() takes everything after "p=" as part
// of it.
void data::finalise() {
    params.formatted_set("l=%s;r=%s;p=%d;a=%d;c=%d;q=%d;d=%d;e=%d;f=%d;z=%d",
                         local.get_address_str().c_str(), remote.get_address_str().c_str(),
                         proxy_arp ? 1 : 0, authentication, authenticate_as_client ? 1 : 0,
                         ppp_mode, direct_cable, specify_local ? 1 : 0, specify_remote ? 1 : 0,
                         debug ? 1 : 0);
    userpass.formatted_set("u=%s;p=%s", user.c_str(), password.c_str());
}

}  // namespace qv::zel::serial::ppp
