// OpenVPN's configuration for the SSL VPN's settings.
#pragma once

#include <optional>
#include <string>

#include "lum/tcpip/address.h"
#include "qv/zel/vpn/data.h"

namespace qv::zel::Certificates {
class CertificateStore;
}

namespace qv::zel::vpn {

constexpr char const* config_path = "/tmp/config/vpn-conf";
constexpr char const* password_path = "/tmp/ov-pass.txt";
constexpr char const* management_host = "127.0.0.1";
constexpr unsigned short management_port = 4927;

// The files of the certificate store in use, as the configuration names
// them (empty: the store lacks that file).
struct store_files {
    std::string pkcs12;     // the PKCS#12 file
    bool ca_only = false;   // it holds only CA certificates
    std::string ca;
    std::string certificate;
    std::string key;
};
store_files files_of(Certificates::CertificateStore const& store);

// The configuration's text; the store is the named one, none when it is
// missing.
std::string config_text(data const& settings, std::optional<store_files> const& store,
                        lum::tcpip::address const& local);
// The credentials file's text: the user name and the password, a line each.
std::string credentials_text(data const& settings);

// Validates and writes the configuration (mode 0700) and, with user
// authentication, the credentials file, made afresh (mode 0700); false
// when the settings are not valid or a file could not be written.
bool build_config_file(data& settings, Certificates::Manager& certificates,
                       lum::tcpip::address const& local);

}  // namespace qv::zel::vpn
