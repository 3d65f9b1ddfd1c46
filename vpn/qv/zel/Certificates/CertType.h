// The file kinds of a certificate store.
#pragma once

namespace qv::zel::Certificates {

enum class CertType {
    P12 = 0,           // PKCS#12 file, "client.p12"
    PublicCert = 1,    // PEM client certificate, "client.crt"
    PrivateKey = 2,    // PEM key of the client certificate, "client.key"
    CACert = 3,        // PEM CA certificate, "ca.crt" (chain member 0)
    AuxData = 4,       // the store's settings, "client.auxData"
};

}  // namespace qv::zel::Certificates
