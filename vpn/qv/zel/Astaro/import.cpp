/*
 * Imports an uploaded VPN profile by running parse, certificate move, certificate import and VPN
 * setup in order, stopping at the first failure. Each step works on files the one before it left
 * on disk, so the order can't change. Cleanup sits outside the chain and therefore follows each
 * outcome.
 */
#include "qv/zel/Astaro/import.h"

#include <unistd.h>

#include <iostream>

#include "qv/zel/Astaro/profile.h"
#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel::Astaro {

namespace {

constexpr char const* importer = "Astaro SSL VPN importer";

int chain(arena& a, std::string const& path) {
    if (!ParseConfigFile(path)) {
        std::cout << importer << ": Could not parse uploaded file" << std::endl;
        return not_parsed;
    }
    if (!MoveAstaroCertificates()) {
        std::cout << importer << ": Could not relocate certificates" << std::endl;
        return not_relocated;
    }
    // A negative index means the import failed and is not looked up; a missing store counts as the
    // same failure.
    int const index =
        a.certificates.ImportCertificate(Certificates::CertificateImportType::PEM, "");
    Certificates::CertificateStore* store = index < 0 ? nullptr : a.certificates.Certificate(index);
    if (!store) {
        std::cout << importer << ": Could not import certificates" << std::endl;
        return not_imported;
    }
    // Without an SSL VPN object the result is still imported.
    if (a.ssl_vpn)
        a.ssl_vpn->ImportAstaroConfig(store->name);
    return imported;
}

}  // namespace

int import_profile(arena& a, std::string const& path) {
    int const code = chain(a, path);
    remove_outputs();
    // The moved set, key and all, is the store's now.
    for (char const* staged : {"/tmp/ipsec/client.crt", "/tmp/ipsec/client.key", "/tmp/ipsec/ca.crt"})
        ::unlink(staged);
    return code;
}

}  // namespace qv::zel::Astaro
