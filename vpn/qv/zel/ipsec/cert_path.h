// The path of a certificate store's file for the IPsec files: type 1 the
// certificate, 2 its key; empty when no store has the name.
#pragma once

#include <string>

namespace qv::zel {
class arena;
}

namespace qv::zel::ipsec {

std::string CertificatePath(arena& a, std::string const& store, int type);
// Whether any certificate store exists.
bool AnyCertificateStore(arena& a);

}  // namespace qv::zel::ipsec
