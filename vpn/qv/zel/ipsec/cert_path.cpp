#include "qv/zel/ipsec/cert_path.h"

namespace qv::zel::ipsec {

// Until the certificate stores are in the arena there is none to name.
std::string CertificatePath(arena&, std::string const&, int) { return ""; }

bool AnyCertificateStore(arena&) { return false; }

}  // namespace qv::zel::ipsec
