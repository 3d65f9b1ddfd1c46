/*
 * Composes the texts that pppd, l2tpd and the link's up script need, and writes them with
 * owner-only rights. The text functions keep no state and touch no file. The daemons find one file
 * through another, so the paths named inside the texts must match those the files are written to.
 */
#include "qv/zel/pptp_l2tp/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "qv/zel/interface/file_text.h"

namespace qv::zel::pptp_l2tp {

namespace {

// The execute bit matters for the up script, which pppd runs as a program.
constexpr mode_t private_mode = 0700;

}  // namespace

std::string options_path(tunnel_config const& t, int n) {
    return std::string(t.type == L2TP ? "/tmp/config/l2tp." : "/tmp/config/pptp.") +
           std::to_string(n);
}

std::string login_name(tunnel_config const& t) {
    // Domain CORP and user ann give CORP\\ann. pppd reads a doubled backslash as one; a single one
    // would be taken as an escape and lost.
    return t.domain.empty() ? t.user : t.domain + "\\\\" + t.user;
}

std::string options_text(tunnel_config const& t, int unit) {
    std::ostringstream out;
    out << "unit " << unit << "\n"
        << "name " << login_name(t) << "\n"
        << "remotename " << t.name << "\n"
        << "mtu " << t.mtu << "\n"
        << "noauth\n";
    if (t.type == PPTP) {
        // With the other methods refused, MS-CHAP v2 is left, and MPPE takes its keys from that
        // exchange.
        if (t.windows_server)
            out << "refuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\nrequire-mppe\n";
        out << "mppe-stateful\n+mppe-128\n+mppe-40\n";
    }
    // pppd's option for a link's own up script; it knows no "ip-up" and
    // refuses a file that holds one, so the link would never start.
    out << "ip-up-script " << up_script_path << "\n"
        << "usepeerdns\n";
    return out.str();
}

std::string up_script_text() {
    std::string const resolv = "/var/run/$1.resolv";
    std::string text = "#!/bin/sh\n";
    text += std::string("echo 1 > ") + interface_marker + ".$1\n";
    // Emptied at each start, so servers from an earlier session do not stay. pppd passes the
    // device as $1 and, through usepeerdns, sets DNS1 and DNS2.
    text += "echo \"\" > " + resolv + "\n";
    for (char const* variable : {"DNS1", "DNS2"})
        text += std::string("if [ -n \"$") + variable + "\" ]; then echo \"nameserver $" +
                variable + "\" >> " + resolv + "; fi\n";
    text += "sh /etc/ip-up\n";
    return text;
}

std::string l2tpd_conf_text(lum::tcpip::address const& listen,
                            std::vector<l2tp_section> const& sections) {
    std::ostringstream out;
    out << "[global]\n";
    if (listen.is_valid_and_nonzero())
        out << "listen-addr=" << listen.get_address_str() << "\n";
    // The options path repeats what `options_path` gives for an L2TP tunnel, so the two change
    // together: n = 1 gives "/tmp/config/l2tp.1" in both.
    for (auto const& s : sections)
        out << "[lac l2tp." << s.n << "]\n"
            << "lns=" << s.host << "\n"
            << "pppoptfile=/tmp/config/l2tp." << s.n << "\n"
            << "redial=yes\n"
            << "redial timeout=30\n"
            << "autodial=yes\n";
    return out.str();
}

bool write_private_file(char const* path, std::string const& text) {
    return interface::write_text(path, text, private_mode);
}

bool write_up_script() {
    // Made afresh and root's, in a folder where nobody else may remove it.
    return interface::write_new_text(up_script_path, up_script_text(), private_mode);
}

}  // namespace qv::zel::pptp_l2tp
