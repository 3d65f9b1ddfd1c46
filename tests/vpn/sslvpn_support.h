// What the SSL VPN tests share: a test CA with server and client
// certificates made by openssl, the client set taken into a certificate
// store, and the VPN's settings as the web page sets them.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "qv/zel/Certificates/CertificateImportType.h"
#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/vpn/manager.h"

namespace lum::test::sslvpn {

// The test CA and its certificates in `dir`: ca.crt, server.crt/.key
// (nsCertType server, serverAuth), client.crt/.key (common name
// "client.example"), unencrypted EC keys.
inline void make_pki(std::string const& dir) {
    std::string const script =
        "set -e; mkdir -p " + dir + "; cd " + dir + "; "
        "k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'; "
        "openssl req -x509 $k -keyout ca.key -out ca.crt -subj '/CN=Test VPN CA' -days 30 2>/dev/null; "
        "printf 'nsCertType=server\\nextendedKeyUsage=serverAuth\\nkeyUsage=digitalSignature\\n' > server.ext; "
        "printf 'extendedKeyUsage=clientAuth\\nkeyUsage=digitalSignature\\n' > client.ext; "
        "for n in server client; do cn=vpn-server; [ $n = client ] && cn=client.example; "
        "openssl req $k -keyout $n.key -out $n.csr -subj \"/CN=$cn\" 2>/dev/null; "
        "openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 "
        "-extfile $n.ext -out $n.crt 2>/dev/null; done; chmod 600 *.key";
    ASSERT_EQ(std::system(script.c_str()), 0);
}

// The client set of `dir` as a new store; its index.
inline int import_client(qv::zel::arena& a, std::string const& dir) {
    ::mkdir("/tmp/ipsec", 0700);
    std::string const copy = "cp " + dir + "/client.crt /tmp/ipsec/client.crt && cp " + dir +
                             "/client.key /tmp/ipsec/client.key && cp " + dir + "/ca.crt /tmp/ipsec/ca.crt";
    EXPECT_EQ(std::system(copy.c_str()), 0);
    return a.certificates.ImportCertificate(qv::zel::Certificates::CertificateImportType::PEM, "");
}

// The client set of `dir` as a PKCS#12 file under the password, taken
// in as the certificate upload takes it; the store's index.
inline int import_client_p12(qv::zel::arena& a, std::string const& dir,
                             std::string const& password) {
    ::mkdir("/tmp/ipsec", 0700);
    std::string const make = "openssl pkcs12 -export -in " + dir + "/client.crt -inkey " + dir +
                             "/client.key -certfile " + dir +
                             "/ca.crt -out /tmp/ipsec/client.p12 -passout pass:" + password;
    EXPECT_EQ(std::system(make.c_str()), 0);
    return a.certificates.ImportCertificate(qv::zel::Certificates::CertificateImportType::P12,
                                            password);
}

// A client of the remote at `host` (UDP 1194, routed) bound to the
// store named "client.example".
inline void set_client(qv::zel::vpn::manager& m, char const* host) {
    lum::os::mutex_guard g(m.mutex());
    auto& d = m.settings();
    d.enabled = true;
    d.mode = 1;
    d.remote_address_record[0].set(host);
    d.store_name_record.set("client.example");
    d.cipher = 5;   // AES-256-CBC
}

inline int state_of(qv::zel::vpn::manager& m) {
    lum::os::mutex_guard g(m.mutex());
    return m.settings().state;
}

}  // namespace lum::test::sslvpn
