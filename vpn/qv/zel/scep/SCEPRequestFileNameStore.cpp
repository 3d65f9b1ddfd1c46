/*
 * Derives a request's file paths from one base name. The numbered downloads hold the RA
 * certificates first and the chain behind them, so paths for either are right only once raCount
 * and caChainLength have been set.
 */
#include "qv/zel/scep/SCEPRequestFileNameStore.h"

#include "qv/reporters.h"

namespace qv::zel::scep {

namespace {

constexpr unsigned int two_ra_certificates = 2;

}  // namespace

SCEPRequestFileNameStore::SCEPRequestFileNameStore(std::string const& base)
    : configFile(base + ".configFile"),
      clientOutput(base + ".temp.out"),
      clientPid(base + ".pid"),
      caDownload(base + ".ca"),
      certRequest(base + ".csr"),
      enrolledCert(base + ".crt"),
      key(base + ".key") {}

std::string SCEPRequestFileNameStore::SscepBaseCertPath(unsigned int n) const {
    return caDownload + "-" + std::to_string(n);
}

std::string SCEPRequestFileNameStore::RaCertificateSscepOutput0() const {
    return SscepBaseCertPath(0);
}

std::string SCEPRequestFileNameStore::RaCertificateSscepOutput1() const {
    // With no or one RA certificate, download 0 serves both roles.
    return SscepBaseCertPath(raCount == two_ra_certificates ? 1 : 0);
}

std::string SCEPRequestFileNameStore::CaCertificateSscepOutput(unsigned int member) const {
    if (member >= caChainLength) {
        __qv_assert_failed("../scep", 562, "CaCertificateSscepOutput");
        return {};
    }
    // The chain starts behind the RA certificates: with raCount 2, member 0 is download 2.
    return SscepBaseCertPath(member + raCount);
}

void SCEPRequestFileNameStore::CaCertificateVector(std::vector<std::string>& list) const {
    list.clear();
    for (unsigned int i = 0; i < caChainLength; ++i)
        list.push_back(CaCertificateSscepOutput(i));
}

std::vector<std::string> SCEPRequestFileNameStore::CleanupList() const {
    // A path can appear twice, for instance when both RA names are download 0. This does no harm,
    // as a second unlink merely fails.
    std::vector<std::string> files{configFile, clientOutput, clientPid, caDownload,
                                   RaCertificateSscepOutput0(), RaCertificateSscepOutput1()};
    for (unsigned int i = 0; i < caChainLength; ++i)
        files.push_back(CaCertificateSscepOutput(i));
    files.push_back(certRequest);
    files.push_back(enrolledCert);
    files.push_back(key);
    return files;
}

}  // namespace qv::zel::scep
