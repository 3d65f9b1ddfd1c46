// The "pptp" items of zelGet and zelSet: the three PPTP/L2TP client
// tunnels (counts, each tunnel's settings and state, validate, rollback,
// restart, delete) and the L2TP-over-loopback switch.  Every item answers
// "-1" on a unit without the tunnel manager.  Calls hold the manager's
// lock, which its check holds while it stops and starts the tunnels.
// The password is never answered; an empty one keeps the stored password.
#pragma once

#include "lum/web/request.h"

namespace qv::zel::pptp_l2tp {
class manager;
class tunnel_config;
}  // namespace qv::zel::pptp_l2tp

namespace qv::zel::web {

inline constexpr int pptp_no_manager = -1;
inline constexpr int pptp_no_tunnel = -10;       // also an unknown item of no tunnel
inline constexpr int pptp_refused_value = -11;   // a password pppd's secrets cannot hold
inline constexpr int pptp_unknown_item = -100;

// The Part's cuts.
inline constexpr int pptp_label_limit = 10;
inline constexpr int pptp_text_limit = 80;       // remote host, domain, user, password

bool pptp_get_handler(pptp_l2tp::manager* m, lum::web::request& r, int argc, char const** argv);
bool pptp_set_handler(pptp_l2tp::manager* m, lum::web::request& r, int argc, char const** argv);

// A tunnel's set items (argv[1] the item, argv[2] its index, then the
// value) on the record alone; the caller holds the manager's lock.
bool tunnel_set(pptp_l2tp::tunnel_config& t, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
