// One certificate store (index 0 to 3): a PKCS#12 file or a PEM
// certificate with its key, a chain of CA certificates with their links in
// the CA directory, and a settings file with the store's SCEP enrolment and
// renewal settings.  The files under "/etc/config/" are the store's only
// persistent form.
//
// The fields are guarded by the owning manager's lock (Manager::Lock()):
// read them, and use the store's pointer, only while holding it.
#pragma once

#include <ctime>
#include <string>

#include "qv/zel/Certificates/CertType.h"
#include "qv/zel/process.h"
#include "qv/zel/scep/FingerprintType.h"
#include "qv/zel/scep/SCEPRequestParameters.h"

namespace qv::zel::Certificates {

class CertificateStore {
public:
    // An empty store for the index (-1: the temporary store that checks a
    // renewed certificate).
    explicit CertificateStore(int index);
    CertificateStore(CertificateStore const&) = delete;
    CertificateStore& operator=(CertificateStore const&) = delete;

    // "/etc/config/<file name>.<index>".
    std::string Path(CertType kind) const;
    // CA chain member n: member 0 is Path(CACert), member n the same path
    // with "." and n.
    std::string ChainPath(int member) const;
    // The member's link in "/etc/config/cacerts/".
    std::string LinkPath(int member) const;
    bool Contains(CertType kind) const;
    // The CA-only flag is set and the PKCS#12 file exists.
    bool ContainsP12CAOnly() const;

    // Due for renewal: a SCEP server and a lead time are set and the
    // certificate ends within renew days of now (the wall clock,
    // Certificates/Clock.h).
    bool RenewNow() const;
    bool RenewNow(std::time_t now) const;

    // The subject as distinguished-name lines ("C=GB\nO=Test, Ltd\n...\n"),
    // split at the separators outside double quotes, followed by one more
    // line feed.
    std::string SubjectInOpenSSLFormat() const;

    // The settings file, "/etc/config/client.auxData.<index>".
    void SaveConfigurationFile(std::string const& uri, scep::FingerprintType fingerprint_type,
                               std::string const& fingerprint, bool ra_verification,
                               std::string const& alternate_name, unsigned int renew_days,
                               bool debug);
    // Rewrites it with the two new values and commits the flash.
    void EditConfigurationFile(unsigned int renew_days, bool debug);
    void ReadConfigurationFile();

    // Reads subject, name, issuer and validity from a certificate's text
    // dump (as "openssl x509 -noout -text" prints it); true with 4 hits or
    // more.
    bool ScanPublicCertificateFile(char const* path);
    bool ScanPublicCertificate(char const* path, char const*& error);
    bool ScanP12(std::string const& password, char const*& error);
    // Scans whichever form the store holds; renews the CA links on
    // success, removes all the store's files on failure.
    bool Scan(std::string const& password, char const*& error);

    scep::SCEPRequestParameters BuildSCEPRequestParameters() const;

    // Removes every file and link of the store.
    void Delete();
    // Renews the CA links: one per existing chain member.
    void LinkCACertificates();

    int const index;
    unsigned int renew_days = 0;                 // "renewDaysBeforeExpiry"; 0 never
    std::string scep_server_uri;                 // "scepServerURI"; empty: not enrolled by SCEP
    scep::FingerprintType fingerprint_type = scep::FingerprintType::None;
    std::string fingerprint;                     // "scepServerFingerprint"
    bool ra_verification = false;                // "scepDoRAVerification"
    std::string alternate_name;                  // "scepAltName": the subjectAltName line
    bool ca_only = false;                        // the PKCS#12 file holds only CA certificates
    std::string issuer;
    std::string subject;
    std::string name;                            // the common name: the store's name for its users
    std::time_t not_before = 0;                  // start of validity, seconds since the epoch
    std::time_t not_after = 0;                   // end of validity
    bool debug = false;                          // "debug": renewals print their progress

private:
    void RemoveLinks();

    qv::zel::process process_;   // the scans' commands
};

}  // namespace qv::zel::Certificates
