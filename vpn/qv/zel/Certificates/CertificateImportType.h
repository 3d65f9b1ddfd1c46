// What an upload left in the upload directory for an import.
#pragma once

namespace qv::zel::Certificates {

enum class CertificateImportType {
    P12 = 0,   // "/tmp/ipsec/client.p12"
    PEM = 1,   // "/tmp/ipsec/client.crt", "client.key" and "ca.crt"
};

}  // namespace qv::zel::Certificates
