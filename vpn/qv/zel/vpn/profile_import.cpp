/*
 * Turns an imported OpenVPN profile into the VPN's settings. ImportAstaroConfig() reads the
 * configuration text, lets apply_profile_config() pick out the lines it knows, reads the
 * credentials file only if the profile asks for a login, and ends with the fixed settings, whose
 * restart_request makes the manager's loop rebuild and restart OpenVPN.
 */
#include "qv/zel/vpn/profile_import.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "qv/zel/Astaro/profile.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/read_line.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel::vpn {

namespace {

constexpr int tcp_protocol = 1;
constexpr int lzo_compression = 1;
constexpr int decimal = 10;

bool holds(std::string const& line, char const* text) {
    return line.find(text) != std::string::npos;
}

// The line must contain "remote ", which the caller has checked. From "remote gate 1194" rest
// becomes "gate 1194", the space is at 4, the port is 1194 and "gate" stays as the address.
// Without a port the stored one is kept.
void take_remote(data& s, std::string const& line) {
    constexpr std::string_view remote = "remote ";
    std::string rest = line.substr(line.find(remote) + remote.size());
    auto const space = rest.find(' ');
    if (space != std::string::npos) {
        s.remote_port[0] = static_cast<int>(std::strtol(rest.c_str() + space + 1, nullptr, decimal));
        rest.erase(space);
    }
    s.remote_address_record[0].set(rest.c_str());
}

}  // namespace

bool apply_profile_config(data& s, std::string text) {
    bool credentials = false;
    bool server_check = false;
    std::string line;
    while (read_line(text, line)) {
        // Words are matched anywhere in the line and the first match wins. Settings whose line is
        // absent keep their value, and a repeated line overrides the earlier one.
        if (holds(line, "proto ")) {
            s.protocol = holds(line, "tcp") ? tcp_protocol : udp_protocol;
        } else if (holds(line, "remote ")) {
            take_remote(s, line);
        } else if (holds(line, "cipher ")) {
            // A negative answer means no known cipher was found, and the stored choice stays.
            int const found = cipher_in(line);
            if (found >= 0)
                s.cipher = found;
        } else if (holds(line, "comp-lzo")) {
            s.compression = lzo_compression;
        } else if (holds(line, "auth-user-pass")) {
            s.user.clear();
            s.password.clear();
            credentials = true;
        }
        if (holds(line, "ns-cert-type ") && holds(line, "server"))
            server_check = true;
    }
    // Assigned even when no such line was seen, so a check left from an earlier profile is
    // switched off.
    s.server_cert_check = server_check;
    return credentials;
}

char const* apply_profile_credentials(data& s, std::string text) {
    std::string user, password;
    bool const named = read_line(text, user);
    bool const both = named && read_line(text, password);
    // Both texts are judged before either is stored, so a refusal leaves the settings untouched. A
    // file with only a name sets the name and does not turn user authentication on.
    if (char const* refusal = data::credentials_refusal(user, password))
        return refusal;
    if (named)
        s.user = user;
    if (both) {
        s.password = password;
        s.user_auth = true;
    }
    return nullptr;
}

// The timeout of 120 seconds spans four keepalive intervals of 30.
void apply_profile_fixed(data& s, std::string const& store_name) {
    s.store_name_record.set(store_name.c_str());
    s.keepalive_interval = 30;
    s.keepalive_timeout = 120;
    s.tunnel_mtu = 1500;
    s.fragment = 0;
    s.reneg_seconds = 3600;
    s.layer = routed_layer;
    s.bridge_to_lan = false;
    s.enabled = true;
    s.restart_request = true;
}

void manager::ImportAstaroConfig(std::string const& store_name) {
    std::string config;
    if (!interface::read_text(Astaro::config_output, config)) {
        std::cout << "qv::brevo::vpn::manager: Unable to open the parsed configuration file "
                  << std::strerror(errno) << std::endl;
        return;
    }
    // Held to the end, so the loop cannot build a configuration from half-imported settings.
    lum::os::mutex_guard g(lock_);
    if (apply_profile_config(data_, config)) {
        std::string credentials;
        if (!interface::read_text(Astaro::credentials_output, credentials)) {
            std::cout << "qv::brevo::vpn::manager: Unable to open the authentication "
                         "configuration file"
                      << std::endl;
            // Leaving here skips the fixed settings, so no restart is requested; refused
            // credentials are only logged and the import goes on.
            return;
        }
        if (char const* refusal = apply_profile_credentials(data_, credentials))
            std::cout << "qv::brevo::vpn::manager: Unable to take the credentials: " << refusal
                      << std::endl;
    }
    apply_profile_fixed(data_, store_name);
}

}  // namespace qv::zel::vpn
