// SSL VPN client profiles exported by an Astaro firewall: a Perl hash
// frozen by Storable (native order, 32-bit sizes), read into an OpenVPN
// client configuration, a credentials file and the certificate files
// under /tmp, which the certificate stores and the SSL VPN then take.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qv::zel::Astaro {

constexpr char const* config_output = "/tmp/openVPN.config.astaro";
constexpr char const* credentials_output = "/tmp/openVPN.auth.astaro";
constexpr char const* ca_output = "/tmp/ca.crt.astaro";
constexpr char const* certificate_output = "/tmp/client.crt.astaro";
constexpr char const* key_output = "/tmp/client.key.astaro";

// Storable's types that a profile may hold: 1 large scalar, 6 native
// integer, 8 small integer, 10 small scalar, 23 small UTF-8 string.
bool ValidateVariableValueType(int type);

enum class parse_outcome { parsed, bad_header, bad_entry };
// The entries of a profile's bytes as key and text (a later key replaces
// an earlier one).  Every length is held against the bytes given: an
// entry or key that runs past them is a bad entry.
parse_outcome parse_profile(std::string_view bytes, std::map<std::string, std::string>& entries);

// The OpenVPN lines the entries give, in the order of their keys.
std::string config_text(std::map<std::string, std::string> const& entries);
// The credentials file the entries give: the user name and the password,
// one per line; empty when either is missing.
std::string credentials_text(std::map<std::string, std::string> const& entries);

// Reads the profile and writes the outputs, each made afresh (mode 0700);
// true when it was read and every output written.  A profile whose
// credentials the SSL VPN could not keep as they are (a ';' in the user
// name, a line break) is refused before anything is written.  Messages go to the
// log stream, prefixed "Astaro Parser: ".
bool ParseConfigFile(std::string const& path);
// Moves the three certificate files into the certificate upload folder;
// false when the launcher could not run one of the commands.
bool MoveAstaroCertificates();
// Removes the configuration, the credentials and any other
// "/tmp/*.astaro" left by an import.
void remove_outputs();

}  // namespace qv::zel::Astaro
