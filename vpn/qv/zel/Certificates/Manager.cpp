/*
 * Holds the stores by index and brings certificates in, renews, replaces and deletes them. Imports
 * claim a free index, copy the files there and let the store's Scan decide whether it stays; Check
 * hands stores near their end to the SCEP manager. lock_ guards the map and the stores' fields.
 * Clock changes, saving and SCEP calls happen after it is released, because AdjustTime takes it
 * again and the SCEP manager takes its own lock first.
 */
#include "qv/zel/Certificates/Manager.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"
#include "qv/reporters.h"
#include "qv/zel/Certificates/Clock.h"
#include "qv/zel/Certificates/FileCopy.h"
#include "qv/zel/arena.h"
#include "qv/zel/root_services.h"
#include "qv/zel/scep/SCEPManager.h"

namespace qv::zel::Certificates {

namespace {

constexpr unsigned file_mode = 0700;
constexpr char const* legacy_p12 = "/etc/config/vpn.p12";
// A replaced file's copy, kept until the new set has scanned.
constexpr char const* kept_suffix = ".keep";

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string temp_path(char const* name) { return std::string(Manager::CERTIFICATE_TEMP_PATH) + name; }

// The files of a store that make it one (the settings alone do not).
bool has_certificate_files(CertificateStore const& store) {
    // One of these files is enough, even a CA certificate alone. Init uses this to leave an
    // occupied index alone, and LoadStores to skip an empty one.
    for (CertType kind : {CertType::P12, CertType::PublicCert, CertType::PrivateKey, CertType::CACert})
        if (store.Contains(kind))
            return true;
    return false;
}

// Every file of a store that a replacement changes, chain members included.
std::vector<std::string> replaced_files(CertificateStore const& store) {
    // The first two paths are listed whether or not the files exist; renaming or unlinking a
    // missing one merely fails. The chain is read from the disk, so the list must be made before
    // anything is moved.
    std::vector<std::string> files{store.Path(CertType::PublicCert), store.Path(CertType::PrivateKey)};
    for (int n = 0; exists(store.ChainPath(n)); ++n)
        files.push_back(store.ChainPath(n));
    return files;
}

}  // namespace

Manager::Manager(qv::zel::arena& arena) : arena_(arena) {}

Manager::~Manager() = default;

std::size_t Manager::Count() const {
    lum::os::mutex_guard g(lock_);
    return stores_.size();
}

// The caller must hold lock_ until it has put its store into the map, or two imports could get the
// same index. The lowest gap wins: with 0 and 2 taken the result is 1.
int Manager::FreeIndex() const {
    for (int i = 0; i < MAX_CERTIFICATES; ++i)
        if (stores_.find(i) == stores_.end())
            return i;
    return -1;
}

void Manager::Save() { arena_.root.write_config(); }

void Manager::Init(bool adjust_clock) {
    {
        lum::os::mutex_guard g(lock_);
        adjust_clock_ = adjust_clock;
        for (int i = 0; i < MAX_CERTIFICATES; ++i) {
            CertificateStore probe(i);
            if (has_certificate_files(probe))
                continue;
            // Index 0 takes over "vpn.p12" and index 1 "vpn.p12.1". The old file goes only after a
            // complete copy, so a failed one can be tried again at the next start.
            std::string legacy = legacy_p12;
            if (i > 0)
                legacy += "." + std::to_string(i);
            if (exists(legacy) && CopyFile(legacy, probe.Path(CertType::P12), file_mode))
                ::unlink(legacy.c_str());
        }
        if (!stores_.empty())
            __qv_assert_failed("../certificates", 844, "Init");
        LoadStores();
    }
    if (adjust_clock)
        AdjustTime();
}

// Runs under the caller's lock_. No password is known at start, so the scan gets an empty one. A
// store that fails has had its files deleted by Scan, which leaves its index free.
void Manager::LoadStores() {
    for (int i = 0; i < MAX_CERTIFICATES; ++i) {
        auto store = std::make_unique<CertificateStore>(i);
        if (!has_certificate_files(*store))
            continue;
        char const* error = "";
        if (!store->Scan("", error)) {
            std::cout << error << std::endl;
            continue;
        }
        store->ReadConfigurationFile();
        stores_[i] = std::move(store);
    }
}

// Moves the clock forward only, to the latest start of validity among the stores. With starts at
// 1000 and 2000 and a clock at 1500 it is set to 2000. With no stores latest stays 0 and the clock
// is left alone.
void Manager::AdjustTime() {
    std::time_t latest = 0;
    {
        lum::os::mutex_guard g(lock_);
        for (auto const& [index, store] : stores_)
            if (store->not_before > latest)
                latest = store->not_before;
    }
    if (WallClockNow() >= latest)
        return;
    char text[32] = "";
    ::ctime_r(&latest, text);
    std::cout << "Warning: Certificate Start time is more recent than\n"
              << "the current system clock. Adjusting system clock to\n"
              << "allow certificates to work\n"
              << "Setting system clock to: " << text << std::endl;
    timespec when{};
    when.tv_sec = latest;
    lum::platform::set_time_of_day(when);
}

void Manager::Check() {
    unsigned long const now = lum::os::uptime();
    std::vector<CertificateStore*> due;
    {
        lum::os::mutex_guard g(lock_);
        // A last_check_ of 0 means no check so far and lets the first call through at once; this
        // is why an uptime of 0 is stored as 1.
        if (last_check_ != 0 && now - last_check_ < RENEWAL_CHECK_INTERVAL)
            return;
        last_check_ = now == 0 ? 1 : now;
        // RenewNow reads fields that lock_ guards, so the due stores are collected here and asked
        // about afterwards.
        for (auto const& [index, store] : stores_)
            if (store->RenewNow())
                due.push_back(store.get());
    }
    // The SCEP manager takes its lock before ours: ask without holding ours
    // (it checks that the store is still held).
    for (CertificateStore* store : due)
        if (!arena_.scep.OutstandingRenewal(store))
            arena_.scep.CertificateRenewal(store);
}

int Manager::ImportCertificate(CertificateImportType type, std::string const& password) {
    int index;
    {
        lum::os::mutex_guard g(lock_);
        index = FreeIndex();
        if (index < 0)
            return -1;
        // The entry is made before the scan and must be erased again on failure, or the index
        // would stay taken by a store without files.
        auto& store = stores_[index];
        store = std::make_unique<CertificateStore>(index);
        if (type == CertificateImportType::P12) {
            CopyCertificate(temp_path(P12_CERT_NAME), P12_CERT_NAME, index);
        } else if (type == CertificateImportType::PEM) {
            CopyCertificate(temp_path(PUBLIC_CERT_NAME), PUBLIC_CERT_NAME, index);
            CopyCertificate(temp_path(PRIVATE_KEY_NAME), PRIVATE_KEY_NAME, index);
            CopyCertificate(temp_path(CA_CERT_NAME), CA_CERT_NAME, index);
        }
        // Blank settings overwrite any that an earlier store left at this index. With no server
        // address RenewNow stays false, so an uploaded certificate is not renewed through SCEP.
        store->SaveConfigurationFile("", scep::FingerprintType::None, "", false, "", 0, false);
        char const* error = "";
        if (!store->Scan(password, error)) {
            std::cout << error << std::endl;
            stores_.erase(index);
            return -1;
        }
    }
    if (adjust_clock_)
        AdjustTime();
    Save();
    return index;
}

// Takes in a set of PEM files with its SCEP settings, which are stored so that later renewals can
// use them. The reason for a failure goes to the caller through error instead of being printed.
int Manager::ImportCertificate(std::vector<std::string> const& ca_chain, std::string const& key_path,
                               std::string const& certificate_path, std::string const& password,
                               scep::SCEPRequestParameters const& settings, char const*& error) {
    int index;
    {
        lum::os::mutex_guard g(lock_);
        index = FreeIndex();
        if (index < 0) {
            error = "No space to save the certificate";
            return -1;
        }
        auto& store = stores_[index];
        store = std::make_unique<CertificateStore>(index);
        CopyCertificate(certificate_path, PUBLIC_CERT_NAME, index);
        CopyCertificate(key_path, PRIVATE_KEY_NAME, index);
        CopyCACertificateChain(ca_chain, index);
        store->SaveConfigurationFile(settings.server_uri, settings.fingerprint_type,
                                     settings.fingerprint, settings.ra_verification,
                                     settings.alternate_name, settings.renew_days, settings.debug);
        if (!store->Scan(password, error)) {
            stores_.erase(index);
            return -1;
        }
    }
    if (adjust_clock_)
        AdjustTime();
    Save();
    return index;
}

bool Manager::CopyReplacement(int index, std::vector<std::string> const& ca_chain,
                              std::string const& key_path, std::string const& certificate_path) {
    int step = 0;
    // A negative fail_replacement_copy_ lets all copies run; otherwise it is the number of the
    // first step made to fail. With 1 the certificate is copied, the key step returns false
    // without copying, and && keeps the chain from being tried.
    auto copy = [&](auto&& act) { return fail_replacement_copy_ >= 0 && step++ >= fail_replacement_copy_ ? false : act(); };
    return copy([&] { return CopyCertificate(certificate_path, PUBLIC_CERT_NAME, index); }) &&
           copy([&] { return CopyCertificate(key_path, PRIVATE_KEY_NAME, index); }) &&
           copy([&] { return CopyCACertificateChain(ca_chain, index); });
}

// Swaps a store's PEM set in stages: scan the new certificate where it lies, rename the old files,
// copy the new ones in, scan the copy, and only then update the facts and drop the old files. The
// lock is held throughout, so other users of the map do not see a half-changed store.
bool Manager::ReplaceCertificate(int index, std::vector<std::string> const& ca_chain,
                                 std::string const& key_path, std::string const& certificate_path,
                                 std::string const& /*password: the renewed set is PEM*/,
                                 char const*& error) {
    {
        lum::os::mutex_guard g(lock_);
        auto found = stores_.find(index);
        if (index < 0 || index >= MAX_CERTIFICATES || found == stores_.end()) {
            error = "Invalid index";
            return false;
        }
        {
            // This check comes before any file is moved, so an unreadable certificate costs
            // nothing. The scan uses only the path it is given, so the index -1 names no file
            // here.
            CertificateStore trial(-1);
            if (!trial.ScanPublicCertificate(certificate_path.c_str(), error))
                return false;
        }
        CertificateStore& store = *found->second;
        // The old set stays until the new one has scanned: a failed renewal
        // must not lose a working store.
        std::vector<std::string> const old_files = replaced_files(store);
        for (auto const& file : old_files)
            ::rename(file.c_str(), (file + kept_suffix).c_str());
        auto restore = [&] {
            // New chain members go first, because the new chain may be longer than the old: with
            // one old member and three new ones, renaming back would replace only the first and
            // leave two strangers in the chain.
            for (int n = 0; exists(store.ChainPath(n)); ++n)
                ::unlink(store.ChainPath(n).c_str());
            for (auto const& file : old_files)
                ::rename((file + kept_suffix).c_str(), file.c_str());
        };
        if (!CopyReplacement(index, ca_chain, key_path, certificate_path)) {
            restore();
            error = "Unable to copy the new certificate";
            return false;
        }
        // The new set is scanned apart, so that the held store's facts
        // change only once it has scanned.
        CertificateStore scanned(index);
        if (!scanned.ScanPublicCertificate(store.Path(CertType::PublicCert).c_str(), error)) {
            __qv_assert_failed("../certificates", 983, "ReplaceCertificate");
            restore();
            return false;
        }
        // The object in the map is updated, not exchanged, so pointers handed out earlier stay
        // valid and the SCEP settings carry over to the next renewal.
        store.issuer = scanned.issuer;
        store.subject = scanned.subject;
        store.name = scanned.name;
        store.not_before = scanned.not_before;
        store.not_after = scanned.not_after;
        // Links are rebuilt from the files now on disk, since the new chain may have another
        // length.
        store.LinkCACertificates();
        for (auto const& file : old_files)
            ::unlink((file + kept_suffix).c_str());
    }
    if (adjust_clock_)
        AdjustTime();
    Save();
    return true;
}

// The guard ends with the call, but the pointer lives on until DeleteCertificate frees the store.
CertificateStore* Manager::Certificate(int index) {
    lum::os::mutex_guard g(lock_);
    auto found = stores_.find(index);
    return found == stores_.end() ? nullptr : found->second.get();
}

CertificateStore* Manager::Certificate(std::string const& name) {
    lum::os::mutex_guard g(lock_);
    // Names are not checked for duplicates at import; the first match in the map's order is
    // returned.
    for (auto const& [index, store] : stores_)
        if (store->name == name)
            return store.get();
    return nullptr;
}

CertificateStore* Manager::default_cert() {
    lum::os::mutex_guard g(lock_);
    return stores_.empty() ? nullptr : stores_.begin()->second.get();
}

void Manager::DeleteCertificate(int index) {
    std::unique_ptr<CertificateStore> store;
    {
        lum::os::mutex_guard g(lock_);
        auto found = stores_.find(index);
        if (found == stores_.end())
            return;
        // Out of the map first: a renewal asked for from now on finds it gone.
        store = std::move(found->second);
        stores_.erase(found);
    }
    // Called without lock_, as in Check, to keep the order of the two locks. The local pointer
    // keeps the store alive until the renewal has been cancelled and the files are gone.
    arena_.scep.CancelRenewal(store.get());
    lum::os::mutex_guard g(lock_);
    store->Delete();
}

bool Manager::CopyCertificate(std::string const& source, char const* file_name, int index) {
    return CopyFile(source,
                    std::string(CERTIFICATE_BASE_PATH) + file_name + "." + std::to_string(index),
                    file_mode);
}

bool Manager::CopyCACertificateChain(std::vector<std::string> const& files, int index) {
    CertificateStore const store(index);
    // The old members are removed first, or a chain of one copied over a chain of three would keep
    // the last two. An empty list therefore leaves no chain and counts as success.
    for (int n = 0; exists(store.ChainPath(n)); ++n)
        ::unlink(store.ChainPath(n).c_str());
    bool copied = true;
    // CopyFile stands before && so that the remaining files are still copied after one has failed.
    for (std::size_t i = 0; i < files.size(); ++i)
        copied = CopyFile(files[i], store.ChainPath(static_cast<int>(i)), file_mode) && copied;
    return copied;
}

// Compares addresses without following the pointer, so it can be asked about a store that has
// already been deleted.
bool Manager::Holds(CertificateStore const* store) const {
    lum::os::mutex_guard g(lock_);
    for (auto const& [index, held] : stores_)
        if (held.get() == store)
            return true;
    return false;
}

}  // namespace qv::zel::Certificates
