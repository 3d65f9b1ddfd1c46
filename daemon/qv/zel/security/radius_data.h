// The settings of RADIUS logins, stored as "raddb-config"
// ("e=%d;s=%s;p=%d;g=%d;c=%s").  The secret is the last setting and runs to
// the end of the value, so a ';' in it stays part of it.
#pragma once

#include <string>

#include "lum/configs/element.h"

namespace qv::zel::security {

inline constexpr unsigned guest_group = 200;
inline constexpr unsigned admin_group = 201;
inline constexpr int default_radius_port = 1812;
inline constexpr char radius_key[] = "raddb-config";

class radius_data {
public:
    // Only the guest and the admin group may be given to RADIUS users.
    static bool valid_group(long gid) { return gid == guest_group || gid == admin_group; }

    // Parses the element's value; an unknown stored group reads as guest.
    void update(lum::configs::element& e);
    void finalise(lum::configs::element& e) const;

    bool enabled = false;
    std::string server;              // name or dotted address
    int port = default_radius_port;  // UDP
    unsigned default_group = guest_group;
    std::string secret;  // shared with the server; never shown
};

}  // namespace qv::zel::security
