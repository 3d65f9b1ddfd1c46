/*
 * Keeps one store's files and the facts read from them. Scan picks the PKCS#12 file or a PEM
 * certificate, fills in issuer, subject, name and dates from cert-parser's output or a text dump,
 * then rebuilds the CA links; when nothing can be scanned it deletes the files. The settings
 * travel separately between the fields and the settings file, and RenewNow and
 * BuildSCEPRequestParameters use them. No method here takes the manager's lock, so the caller must
 * hold it for a shared store.
 */
#include "qv/zel/Certificates/CertificateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/Certificates/CertParserOutput.h"
#include "qv/zel/Certificates/Clock.h"
#include "qv/zel/Certificates/DumpScanner.h"
#include "qv/zel/Certificates/FileCopy.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/Certificates/Settings.h"
#include "qv/zel/read_line.h"
#include "qv/zel/shell_escape.h"
#include "qv/zel/temp_file.h"

namespace qv::zel::Certificates {

namespace {

constexpr unsigned file_mode = 0700;
constexpr std::int64_t seconds_per_day = 86400;
constexpr unsigned int renewal_poll_period = 600;   // seconds
constexpr char const* parser_output_base = "/tmp/vpn-c-ss";
constexpr char const* parser_tool = "cert-parser";
// The tool's fourth argument when the password comes on standard input.
constexpr char const* password_from_input = "-";
constexpr char const* flash_commit = "/bin/flatfsd -s";

char const* file_name(CertType kind) {
    switch (kind) {
    case CertType::P12: return Manager::P12_CERT_NAME;
    case CertType::PublicCert: return Manager::PUBLIC_CERT_NAME;
    case CertType::PrivateKey: return Manager::PRIVATE_KEY_NAME;
    case CertType::CACert: return Manager::CA_CERT_NAME;
    case CertType::AuxData: return Manager::AUX_DATA_NAME;
    }
    return "";
}

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Uses lstat, which looks at the link itself: a link whose CA file is already gone must still be
// found, or RemoveLinks would leave it behind.
bool link_exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Overwrites a secret's bytes before its memory goes.
void wipe(std::string& secret) {
    // The volatile pointer keeps the compiler from dropping writes to memory that is not read
    // again.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

}  // namespace

CertificateStore::CertificateStore(int index) : index(index) {}

std::string CertificateStore::Path(CertType kind) const {
    return std::string(Manager::CERTIFICATE_BASE_PATH) + file_name(kind) + "." +
           std::to_string(index);
}

// For index 2, member 0 is "ca.crt.2" and member 1 is "ca.crt.2.1". Members are numbered without
// gaps, since the loops over a chain stop at the first missing one.
std::string CertificateStore::ChainPath(int member) const {
    std::string path = Path(CertType::CACert);
    if (member > 0)
        path += "." + std::to_string(member);
    return path;
}

std::string CertificateStore::LinkPath(int member) const {
    // "%s/%s.%d" and "%s/%s.%d.%d" over a directory that ends in '/'
    std::string path = std::string(Manager::CERTIFICATE_CA_PATH) + "/" + Manager::CA_CERT_NAME +
                       "." + std::to_string(index);
    if (member > 0)
        path += "." + std::to_string(member);
    return path;
}

bool CertificateStore::Contains(CertType kind) const { return exists(Path(kind)); }

bool CertificateStore::ContainsP12CAOnly() const { return ca_only && Contains(CertType::P12); }

bool CertificateStore::RenewNow() const { return RenewNow(WallClockNow()); }

bool CertificateStore::RenewNow(std::time_t now) const {
    if (scep_server_uri.empty() || renew_days == 0)
        return false;
    // Signed 64-bit arithmetic lets an expired certificate give a negative rest, which also counts
    // as due. With renew_days 30 the limit is 2592000 seconds, and exactly that much left is
    // already due.
    std::int64_t const left = static_cast<std::int64_t>(not_after) - static_cast<std::int64_t>(now);
    return left <= seconds_per_day * static_cast<std::int64_t>(renew_days);
}

// The subject C = GB, O = "Test, Ltd" becomes "C=GB", "O=Test, Ltd" and an empty line. An empty
// subject gives the empty line alone.
std::string CertificateStore::SubjectInOpenSSLFormat() const {
    std::string lines;
    for (auto const& field : SubjectFields(subject))
        lines += PlainField(field) + "\n";
    return lines + "\n";
}

// The fields take the new values before the file is written, so they hold even when the write
// fails. A failure is only reported, not returned.
void CertificateStore::SaveConfigurationFile(std::string const& uri,
                                             scep::FingerprintType fingerprint_type_,
                                             std::string const& fingerprint_,
                                             bool ra_verification_,
                                             std::string const& alternate_name_,
                                             unsigned int renew_days_, bool debug_) {
    scep_server_uri = uri;
    fingerprint_type = fingerprint_type_;
    fingerprint = fingerprint_;
    ra_verification = ra_verification_;
    alternate_name = alternate_name_;
    renew_days = renew_days_;
    debug = debug_;
    StoreSettings const s{uri, fingerprint_type_, fingerprint_, ra_verification_,
                          alternate_name_, renew_days_, debug_};
    std::string const text = FormatSettings(s);
    int const fd = ::open(Path(CertType::AuxData).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode);
    // A short write counts as a failure, and so does a failing close, which can be the first to
    // report a write error.
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                  static_cast<ssize_t>(text.size());
    if (fd >= 0)
        written = (::close(fd) == 0) && written;
    if (!written) {
        __qv_assert_failed("../certificates", 375, "SaveConfigurationFile");
        std::cout << "CERT: Unable to create certificate configuration for index " << index
                  << std::endl;
    }
}

void CertificateStore::EditConfigurationFile(unsigned int renew_days_, bool debug_) {
    // The store's own fields are passed by reference and assigned to themselves there, which
    // leaves them unchanged; only the last two values are new.
    SaveConfigurationFile(scep_server_uri, fingerprint_type, fingerprint, ra_verification,
                          alternate_name, renew_days_, debug_);
    qv::zel::process commit;
    commit.start(flash_commit);
}

// Replaces every settings field, so a file that cannot be read puts the defaults of StoreSettings
// in place of what the store held before. The facts of the certificate are not touched.
void CertificateStore::ReadConfigurationFile() {
    StoreSettings s;
    std::string const path = Path(CertType::AuxData);
    if (::access(path.c_str(), R_OK) != 0)
        std::cout << "CERT: Unable to open certificate configuration for index " << index
                  << std::endl;
    else
        s = ReadSettings(ReadWholeFile(path));
    scep_server_uri = s.uri;
    fingerprint_type = s.fingerprint_type;
    fingerprint = s.fingerprint;
    ra_verification = s.ra_verification;
    alternate_name = s.alternate_name;
    renew_days = s.renew_days;
    debug = s.debug;
}

bool CertificateStore::ScanPublicCertificateFile(char const* path) {
    // Opened only to tell a file that cannot be opened from an empty one, since ReadWholeFile
    // gives an empty text for both.
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cout << "Unable to open certificate file" << std::endl;
        return false;
    }
    ::close(fd);
    DumpScanner scanner;
    for (auto const& line : CompleteLines(ReadWholeFile(path)))
        scanner.Line(line);
    // each hit sets its own field; what the dump lacks stays as it was
    if (!scanner.subject.empty())
        subject = scanner.subject;
    if (!scanner.name.empty())
        name = scanner.name;
    if (!scanner.issuer.empty())
        issuer = scanner.issuer;
    // A date of 0 means that the dump had none.
    if (scanner.not_before)
        not_before = scanner.not_before;
    if (scanner.not_after)
        not_after = scanner.not_after;
    return scanner.Enough();
}

// Tries the file as it stands first, because a PEM file may carry its text dump beside the encoded
// certificate. Otherwise openssl writes a dump to a temporary file, which is scanned with a fresh
// count of hits. Fields found by the first try stay unless the second finds them too, so the facts
// are to be relied on only when this returns true.
bool CertificateStore::ScanPublicCertificate(char const* path, char const*& error) {
    if (ScanPublicCertificateFile(path))
        return true;
    std::string const dump = short_lived_unique_temp_file();
    bool scanned = false;
    if (!dump.empty()) {
        std::string const command = "openssl x509 -noout -text -in " +
                                    escape_shell_characters(path) + " > " + dump;
        process_.start(command.c_str());
        // Reads the dump straight after start, so the command must have finished by then.
        scanned = ScanPublicCertificateFile(dump.c_str());
        ::unlink(dump.c_str());
    }
    if (!scanned)
        error = "Unable to parse enough data from certificates";
    return scanned;
}

bool CertificateStore::ScanP12(std::string const& password, char const*& error) {
    // The output of an earlier run at this index is removed first, so that a file found after the
    // command comes from this run.
    std::string const output = std::string(parser_output_base) + "." + std::to_string(index);
    ::unlink(output.c_str());
    // The password never goes on a command line, where every process
    // could read it: it comes on standard input from a file only we read.
    std::string command = std::string(parser_tool) + " " +
                          escape_shell_characters(Path(CertType::P12)) + " " +
                          Manager::CERTIFICATE_BASE_PATH;
    std::string secret_file;
    if (!password.empty()) {
        secret_file = short_lived_unique_temp_file();
        if (secret_file.empty()) {
            error = "Unable to open Cert-Parser output file";
            return false;
        }
        // There is no O_CREAT here: the temporary file must already exist, and the password goes
        // into that very file.
        int const fd = ::open(secret_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::string text = password + "\n";
        bool const written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                            static_cast<ssize_t>(text.size());
        // Wiped before the result is looked at, so that both the failing and the succeeding path
        // leave no copy in this buffer.
        wipe(text);
        if (fd >= 0)
            ::close(fd);
        if (!written) {
            ::unlink(secret_file.c_str());
            error = "Unable to open Cert-Parser output file";
            return false;
        }
        command += std::string(" ") + password_from_input + " < " + secret_file;
    }
    command += " > " + output;
    process_.start(command.c_str());
    if (!secret_file.empty())
        ::unlink(secret_file.c_str());

    // The shell makes the output file even when the tool itself fails, so its existence proves
    // little; the status line in it decides.
    if (::access(output.c_str(), R_OK) != 0) {
        error = "Unable to open Cert-Parser output file";
        return false;
    }
    // Parsed into a local first, so a failed scan leaves the store's fields alone. An invalid or
    // short output prints its reason and does not set error.
    CertParserOutput facts;
    switch (ReadCertParserOutput(CompleteLines(ReadWholeFile(output)), facts)) {
    case CertParserResult::Invalid:
        std::cout << "Cert-Parser output file is invalid" << std::endl;
        return false;
    case CertParserResult::TooShort:
        std::cout << "Not enough information in CertParser output" << std::endl;
        return false;
    case CertParserResult::Ok:
        break;
    }
    ca_only = facts.ca_only;
    issuer = facts.issuer;
    subject = facts.subject;
    name = facts.name;
    not_before = facts.not_before;
    not_after = facts.not_after;
    return true;
}

// The PKCS#12 file goes before the PEM certificate. A failed PKCS#12 scan may set error although a
// PEM file then succeeds, so error counts only when this returns false. On failure the files are
// gone for good, settings included, so a caller must not scan a set it still needs without a copy.
bool CertificateStore::Scan(std::string const& password, char const*& error) {
    bool scanned = false;
    if (Contains(CertType::P12)) {
        scanned = ScanP12(password, error);
        // A file under a password is scanned at start without it: the PEM
        // files that cert-parser left beside it at the import stand for it.
        if (!scanned && Contains(CertType::PublicCert)) {
            scanned = ScanPublicCertificate(Path(CertType::PublicCert).c_str(), error);
        } else if (!scanned && Contains(CertType::CACert)) {
            // With no client certificate beside it, a readable CA certificate marks the store as
            // CA-only.
            scanned = ScanPublicCertificate(Path(CertType::CACert).c_str(), error);
            ca_only = scanned;
        }
    } else if (Contains(CertType::PublicCert))
        scanned = ScanPublicCertificate(Path(CertType::PublicCert).c_str(), error);
    else
        error = "Unable to open certificate";
    if (!scanned) {
        Delete();
        return false;
    }
    LinkCACertificates();
    return true;
}

void CertificateStore::RemoveLinks() {
    for (int n = 0; link_exists(LinkPath(n)); ++n)
        ::unlink(LinkPath(n).c_str());
}

// The old links go first: symlink fails on a name that is taken, and a chain cut from three
// members to one would otherwise keep two links to missing files.
void CertificateStore::LinkCACertificates() {
    RemoveLinks();
    for (int n = 0; exists(ChainPath(n)); ++n) {
        if (::symlink(ChainPath(n).c_str(), LinkPath(n).c_str()) != 0)
            std::cout << "Unable to create symlink for ca certificate " << index
                      << " chainNumber " << n << " : " << std::strerror(errno) << std::endl;
    }
}

// The subject comes from the last scan and the rest from the settings, so both must have been
// loaded before a renewal is asked for.
scep::SCEPRequestParameters CertificateStore::BuildSCEPRequestParameters() const {
    return scep::SCEPRequestParameters(scep_server_uri, fingerprint_type, fingerprint,
                                       ra_verification, "", renewal_poll_period,
                                       SubjectInOpenSSLFormat(), alternate_name,
                                       scep::request_key_size, renew_days, debug);
}

// Only the files and links go; the fields in memory keep their values. The chain is removed before
// its links, which RemoveLinks still finds when they point nowhere.
void CertificateStore::Delete() {
    for (CertType kind : {CertType::P12, CertType::PublicCert, CertType::PrivateKey})
        ::unlink(Path(kind).c_str());
    for (int n = 0; exists(ChainPath(n)); ++n)
        ::unlink(ChainPath(n).c_str());
    RemoveLinks();
    ::unlink(Path(CertType::AuxData).c_str());
}

}  // namespace qv::zel::Certificates
