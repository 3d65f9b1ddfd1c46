/*
 * Turns the settings into OpenVPN's configuration file and, with user authentication on, a second
 * file with the credentials. build_config_file runs the sequence: validation, the store's file
 * paths, the configuration text, then the writes. config_text and credentials_text only return
 * strings, so the wording of the files can be changed apart from how they are written.
 */
#include "qv/zel/vpn/config_file.h"

#include <sys/stat.h>

#include <sstream>

#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/interface/file_text.h"

namespace qv::zel::vpn {

namespace {

constexpr mode_t private_mode = 0700;
constexpr char const* config_folder = "/tmp/config";
constexpr mode_t folder_mode = 0755;

}  // namespace

store_files files_of(Certificates::CertificateStore const& store) {
    using Certificates::CertType;
    store_files files;
    // The path is asked for only if the store has that file; config_text reads the empty string as
    // missing.
    auto path = [&store](CertType kind) {
        return store.Contains(kind) ? store.Path(kind) : std::string();
    };
    files.pkcs12 = path(CertType::P12);
    files.ca_only = store.ContainsP12CAOnly();
    files.ca = path(CertType::CACert);
    files.certificate = path(CertType::PublicCert);
    files.key = path(CertType::PrivateKey);
    return files;
}

std::string config_text(data const& s, std::optional<store_files> const& store,
                        lum::tcpip::address const& local) {
    std::ostringstream out;
    if (s.mode == client_mode) {
        out << "client\n";
        // Usable remotes are listed in index order; one with an empty address or port 0 gives no
        // line.
        for (int n = 0; n < remotes; ++n)
            if (s.remote_usable(n))
                out << "remote " << s.remote_address(n) << " " << s.remote_port[n] << "\n";
    }
    if (local.is_valid_and_nonzero())
        out << "local " << local.get_address_str() << "\n";
    // Over TCP the line depends on the side: a client gets the connecting form with a 30 second
    // retry, while other modes get the listening form.
    if (s.protocol == udp_protocol)
        out << "proto udp\n";
    else if (s.mode == client_mode)
        out << "proto tcp-client\nconnect-retry 30\n";
    else
        out << "proto tcp-server\n";
    out << (s.layer == routed_layer ? "dev tun\n" : "dev tap0\n");
    out << "syslog\n";
    out << "management " << management_host << " " << management_port << "\n";
    if (store) {
        // A PKCS#12 store's certificate and key in PEM (cert-parser's, at
        // the import) are read without the file's password.
        bool const pem_pair = !store->certificate.empty() && !store->key.empty();
        // The PKCS#12 branch is taken only without a full PEM pair. If just one of certificate and
        // key exists, the PKCS#12 file still wins; with both, or with no PKCS#12 file, each PEM
        // file present gets its own line.
        if (!store->pkcs12.empty() && !pem_pair) {
            if (store->ca_only)
                out << "ca " << store->ca << "\n";
            else
                out << "pkcs12 " << store->pkcs12 << "\n";
        } else {
            if (!store->ca.empty())
                out << "ca " << store->ca << "\n";
            if (!store->certificate.empty())
                out << "cert " << store->certificate << "\n";
            if (!store->key.empty())
                out << "key " << store->key << "\n";
        }
        // Inside the store's block, so a configuration made without a store has no such line even
        // when the check is on.
        if (s.server_cert_check)
            out << "ns-cert-type server\n";
    }
    if (s.user_auth)
        out << "auth-user-pass " << password_path << "\n";
    out << "keepalive " << s.keepalive_interval << " " << s.keepalive_timeout << "\n";
    // OpenVPN since 2.1 runs the up and down scripts only at this level.
    out << "script-security 2\n";
    out << "up /etc/ip-up\ndown /etc/ip-down\n";
    if (s.compression == 1 || s.compression == 2)
        out << "comp-lzo\n";
    if (s.compression == 2)
        out << "comp-noadapt\n";
    if (s.tunnel_mtu != 0)
        out << "tun-mtu " << s.tunnel_mtu << "\n";
    if (s.fragment != 0)
        out << "fragment " << s.fragment << "\n";
    if (s.reneg_seconds != 0)
        out << "reneg-sec " << s.reneg_seconds << "\n";
    out << "cipher " << cipher_name(s.cipher) << "\n";
    return out.str();
}

std::string credentials_text(data const& s) { return s.user + "\n" + s.password + "\n"; }

bool build_config_file(data& s, Certificates::Manager& certificates,
                       lum::tcpip::address const& local) {
    // Must come before the lookup below, since validation may change the store name to the default
    // store's.
    if (!s.validate_config(certificates))
        return false;
    std::optional<store_files> files;
    if (Certificates::CertificateStore* store = certificates.Certificate(s.store_name()))
        files = files_of(*store);
    ::mkdir(config_folder, folder_mode);
    if (!interface::write_text(config_path, config_text(s, files, local), private_mode))
        return false;
    // Reached only once the configuration is written; a failure here returns false but leaves that
    // file in place.
    if (s.user_auth)
        return interface::write_new_text(password_path, credentials_text(s), private_mode);
    return true;
}

}  // namespace qv::zel::vpn
