// The "vpn" items of zelGet and zelSet: the SSL VPN client's settings,
// its state, last error and uptime, and its restart.  Every item answers
// "-1" on a unit without the client.  The settings are read and changed
// under the manager's mutex, which its loop holds while it reads them;
// changes reach OpenVPN at the next restart ("restart").  The password is
// never answered; an empty one keeps the stored password.
#pragma once

#include "lum/web/request.h"

namespace qv::zel::vpn {
class manager;
struct data;
}  // namespace qv::zel::vpn

namespace qv::zel::web {

inline constexpr int vpn_no_manager = -1;
inline constexpr int vpn_unknown_item = -10;     // also a remote other than 0 and 1
inline constexpr int vpn_refused_value = -11;    // a text that would not stay one record value

// The Part's cuts: a remote's address (host-name characters), the user
// name and the password.
inline constexpr int vpn_remote_limit = 80;
inline constexpr int vpn_login_limit = 50;

bool vpn_get_handler(vpn::manager* m, lum::web::request& r, int argc, char const** argv);
bool vpn_set_handler(vpn::manager* m, lum::web::request& r, int argc, char const** argv);

// The set items on the settings alone (the caller holds their lock).
bool vpn_settings_set(vpn::data& d, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
