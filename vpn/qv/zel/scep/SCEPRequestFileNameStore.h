// The file names of one SCEP request, all under the request's base name,
// and the sorting of its CA download: RA certificates first, then the CA
// chain, root first.
#pragma once

#include <string>
#include <vector>

namespace qv::zel::scep {

class SCEPRequestFileNameStore {
public:
    explicit SCEPRequestFileNameStore(std::string const& base);

    std::string const configFile;        // the enrolment client's configuration
    std::string const clientOutput;      // what the clients and openssl print
    std::string const clientPid;         // the running client's pid
    std::string const caDownload;        // "<base>.ca": downloads are "<base>.ca-<n>"
    std::string const certRequest;       // ".csr"
    std::string const enrolledCert;      // ".crt"
    std::string const key;               // ".key"

    unsigned int caChainLength = 0;      // chain members found in the download
    unsigned int raCount = 0;            // RA certificates before them

    std::string SscepBaseCertPath(unsigned int n) const;
    std::string RaCertificateSscepOutput0() const;
    // Download 1 when exactly two RA certificates came, else download 0.
    std::string RaCertificateSscepOutput1() const;
    // Empty (and reported) beyond the chain.
    std::string CaCertificateSscepOutput(unsigned int member) const;
    void CaCertificateVector(std::vector<std::string>& list) const;
    // Every file the request may leave.
    std::vector<std::string> CleanupList() const;
};

}  // namespace qv::zel::scep
