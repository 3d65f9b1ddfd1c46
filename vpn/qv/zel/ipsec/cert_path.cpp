/*
 * Looks a store up by name and builds its file path under the certificate manager's lock, because
 * the store pointer is usable only while that is held.
 */
#include "qv/zel/ipsec/cert_path.h"

#include "qv/zel/arena.h"
#include "qv/zel/Certificates/Manager.h"

namespace qv::zel::ipsec {

std::string CertificatePath(arena& a, std::string const& store, int type) {
    lum::os::mutex_guard lock(a.certificates.Lock());
    Certificates::CertificateStore* s = a.certificates.Certificate(store);
    return s ? s->Path(static_cast<Certificates::CertType>(type)) : "";
}

bool AnyCertificateStore(arena& a) { return a.certificates.Count() != 0; }

}  // namespace qv::zel::ipsec
