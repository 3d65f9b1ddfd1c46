// Taking an imported client profile (the configuration and credentials
// that the profile reader wrote) into the SSL VPN's settings.
#pragma once

#include <string>

#include "qv/zel/vpn/data.h"

namespace qv::zel::vpn {

// The configuration's lines into the settings (protocol, remote 0, cipher,
// compression, the server-certificate check); true when it asks for user
// authentication, whose name and password are then emptied.
bool apply_profile_config(data& settings, std::string text);
// The credentials file: its first line the name, its second the password,
// which turns user authentication on.  Credentials the settings cannot
// keep as they are (data::credentials_refusal) are not taken: the answer
// is why, and name and password stay empty; null when they were taken.
char const* apply_profile_credentials(data& settings, std::string text);
// The settings an import always sets; it also asks for a restart.
void apply_profile_fixed(data& settings, std::string const& store_name);

}  // namespace qv::zel::vpn
