// What the PPTP/L2TP manager writes: the pppd options of a tunnel, the
// link's up script and l2tpd's configuration, as texts, and the files.
#pragma once

#include <string>
#include <vector>

#include "lum/tcpip/address.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"

namespace qv::zel::pptp_l2tp {

constexpr char const* up_script_path = "/tmp/pptp-up";
constexpr char const* l2tpd_conf_path = "/tmp/config/l2tpd.conf";
constexpr char const* interface_marker = "/tmp/ifev";

// "/tmp/config/pptp.<n>" or "/tmp/config/l2tp.<n>" by the tunnel's type.
std::string options_path(tunnel_config const& t, int n);
// The name pppd authenticates with: DOMAIN\\user (two backslashes), or
// the user.
std::string login_name(tunnel_config const& t);
// The options of tunnel n, whose pppd makes the device "ppp<unit>".
std::string options_text(tunnel_config const& t, int unit);
std::string up_script_text();
struct l2tp_section {
    int n;              // tunnel index
    std::string host;
};
std::string l2tpd_conf_text(lum::tcpip::address const& listen,
                            std::vector<l2tp_section> const& sections);

// Creates or truncates the file with mode 0700 and writes it; false when
// it cannot be opened.
bool write_private_file(char const* path, std::string const& text);
// The up script, run by root's pppd from a world-writable folder: what is
// at its name is removed first, then it is made afresh (never through a
// link), mode 0700.
bool write_up_script();

}  // namespace qv::zel::pptp_l2tp
