// The owner of the certificate stores (at most four, indices 0 to 3), one
// member of the arena.  Uploads and SCEP enrolments import stores, SCEP
// renewals replace them in place, the web pages list, edit and delete
// them, and the VPNs look them up by common name.
//
// One lock (Lock(), recursive) guards the map and every store's fields:
// hold it while using a store pointer.  The SCEP manager's callbacks hold
// the SCEP manager's lock when they import or replace, so this manager
// never calls into the SCEP manager while holding its own lock.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/Certificates/CertType.h"
#include "qv/zel/Certificates/CertificateImportType.h"
#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/scep/SCEPRequestParameters.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::Certificates {

class Manager {
public:
    static constexpr char const* CERTIFICATE_BASE_PATH = "/etc/config/";
    static constexpr char const* CERTIFICATE_CA_PATH = "/etc/config/cacerts/";
    static constexpr char const* CERTIFICATE_TEMP_PATH = "/tmp/ipsec/";
    static constexpr char const* P12_CERT_NAME = "client.p12";
    static constexpr char const* PUBLIC_CERT_NAME = "client.crt";
    static constexpr char const* PRIVATE_KEY_NAME = "client.key";
    static constexpr char const* CA_CERT_NAME = "ca.crt";
    static constexpr char const* AUX_DATA_NAME = "client.auxData";
    static constexpr int MAX_CERTIFICATES = 4;
    // Seconds of uptime between two renewal checks.
    static constexpr unsigned long RENEWAL_CHECK_INTERVAL = 3600;

    explicit Manager(qv::zel::arena& arena);
    ~Manager();
    Manager(Manager const&) = delete;
    Manager& operator=(Manager const&) = delete;

    // At start: migrates the legacy PKCS#12 files, loads the stores from
    // the flash and, with adjust_clock, moves the clock forward to the
    // latest certificate start.
    void Init(bool adjust_clock);
    // The monitor's periodic check: asks for due renewals, once an hour.
    void Check();
    void AdjustTime();

    // An upload left in "/tmp/ipsec/": the new index, or -1.
    int ImportCertificate(CertificateImportType type, std::string const& password);
    // A SCEP enrolment: the new index, or -1 with the error.
    int ImportCertificate(std::vector<std::string> const& ca_chain, std::string const& key_path,
                          std::string const& certificate_path, std::string const& password,
                          scep::SCEPRequestParameters const& settings, char const*& error);
    // A SCEP renewal: the store's certificate, key and chain replaced in
    // place.  On failure the old set is kept and the store stays held.
    bool ReplaceCertificate(int index, std::vector<std::string> const& ca_chain,
                            std::string const& key_path, std::string const& certificate_path,
                            std::string const& password, char const*& error);

    // Null when none; no entry is made.
    CertificateStore* Certificate(int index);
    // The first store in index order whose common name is exactly name.
    CertificateStore* Certificate(std::string const& name);
    // The store of the smallest index.
    CertificateStore* default_cert();
    // Cancels a renewal of the store, removes its files and frees its index.
    void DeleteCertificate(int index);

    // Copies source to "/etc/config/<file name>.<index>" (mode 0700).
    bool CopyCertificate(std::string const& source, char const* file_name, int index);
    // Replaces the index's chain files with the files, in order.
    bool CopyCACertificateChain(std::vector<std::string> const& files, int index);

    // Whether the store is (still) held.
    bool Holds(CertificateStore const* store) const;
    // The number of stores held (the pages' count of valid certificates).
    std::size_t Count() const;
    // The stores by index; read under Lock().
    std::map<int, std::unique_ptr<CertificateStore>> const& Stores() const { return stores_; }
    lum::os::mutex& Lock() const { return lock_; }

    // Tests: the copies of a replacement fail from the given one on (0 the
    // certificate, 1 the key, 2 the chain; -1 none).
    void FailReplacementCopyForTests(int from) { fail_replacement_copy_ = from; }

private:
    int FreeIndex() const;
    void LoadStores();
    bool CopyReplacement(int index, std::vector<std::string> const& ca_chain,
                         std::string const& key_path, std::string const& certificate_path);
    void Save();

    qv::zel::arena& arena_;
    std::map<int, std::unique_ptr<CertificateStore>> stores_;
    bool adjust_clock_ = false;
    unsigned long last_check_ = 0;   // uptime seconds of the last renewal check; 0 never
    int fail_replacement_copy_ = -1;
    mutable lum::os::mutex lock_;
};

}  // namespace qv::zel::Certificates
