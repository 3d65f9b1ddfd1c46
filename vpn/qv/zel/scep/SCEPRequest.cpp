/*
 * Carries out one SCEP enrolment on a worker thread: fetch the CA certificates, check them, build
 * a key and a signing request, send it, and report the outcome. Each step leaves its result in
 * files under a base name of the request's own, and success is mostly judged by whether the
 * expected file exists. ThreadMain therefore clears these files before the first step, and again
 * after the callback has used them. The thread's lock guards callback_ and the exit flag, through
 * which the manager silences or stops the worker.
 */
#include "qv/zel/scep/SCEPRequest.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "lum/os/delay.h"
#include "qv/reporters.h"
#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/Certificates/FileCopy.h"
#include "qv/zel/processes.h"
#include "qv/zel/shell_escape.h"
#include "qv/zel/temp_file.h"

namespace qv::zel::scep {

namespace {

using Certificates::ReadWholeFile;

constexpr unsigned long one_second_us = 1000000;
constexpr unsigned int most_ra_certificates = 2;
constexpr std::size_t output_read_size = 100;
constexpr char const* success_message = "Certificate Loaded";
constexpr char const* cancelled = "Cancelled";

std::mutex wait_lock;
std::function<void()> second_wait;

// The hook is copied under wait_lock and called after its release, so a slow hook does not block
// SetSecondWaitForTests, and a hook may itself set another one.
void wait_a_second() {
    std::function<void()> wait;
    {
        std::lock_guard<std::mutex> g(wait_lock);
        wait = second_wait;
    }
    if (wait)
        wait();
    else
        lum::os::delay(one_second_us);
}

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Only a line that was ended counts: "3f2a\n" gives "3f2a", while "3f2a" without a line break
// gives an empty string, as does an empty file.
std::string first_line(std::string const& path) {
    std::string const text = ReadWholeFile(path);
    auto const end = text.find_first_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// The first line of a command's output, through a temporary file.
std::string command_line_output(qv::zel::process& process, std::string const& command) {
    std::string const out = short_lived_unique_temp_file();
    if (out.empty())
        return {};
    // The output is read right afterwards, so this depends on start returning only when the
    // command has finished.
    process.start((command + " > " + out).c_str());
    std::string line = first_line(out);
    ::unlink(out.c_str());
    return line;
}

// Verified when a line of openssl's output ends in ": OK".
bool verified(qv::zel::process& process, std::string const& chain, std::string const& certificate,
              std::string const& output) {
    ::unlink(output.c_str());
    process.start(("openssl verify -CAfile " + escape_shell_characters(chain) + " " +
                   escape_shell_characters(certificate) + " > " + output)
                      .c_str());
    std::string const text = ReadWholeFile(output);
    // The line end is part of the search, so ": OK" in the middle of a line does not pass. The
    // file was unlinked first, so the result of an earlier check cannot be read as this one's.
    return text.find(": OK\n") != std::string::npos || text.find(": OK\r") != std::string::npos;
}

// None falls to SHA1 here and in digest_name alike. The two have to agree, since
// FingerprintMatches looks for the name of the digest that this option asked for.
char const* digest_option(FingerprintType type) {
    return type == FingerprintType::MD5 ? " -md5" : " -sha1";
}

char const* digest_name(FingerprintType type) {
    return type == FingerprintType::MD5 ? "MD5" : "SHA1";
}

}  // namespace

// For example, a"b\c becomes "a\"b\\c" with the outer quotes included. An empty value becomes a
// pair of quotes.
std::string QuotedConfigValue(std::string const& value) {
    // Inside double quotes openssl expands no "$name" and ends no value at
    // '#'; a backslash takes the next character as it stands.
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

// "KEY=value" lines with each value quoted; empty lines dropped.
std::string quoted_lines(std::string const& lines) {
    std::string text, line;
    std::string rest = lines;
    for (;;) {
        // When no line break is left, end is npos and substr takes the whole rest. The loop stops
        // only after that piece is handled, so a last line without a line break is kept.
        auto const end = rest.find('\n');
        line = rest.substr(0, end);
        if (!line.empty()) {
            // Only the first '=' splits the line: O=b=c becomes O="b=c". A line without one is
            // passed on unquoted.
            auto const equals = line.find('=');
            if (equals == std::string::npos)
                text += line + "\n";
            else
                text += line.substr(0, equals) + "=" + QuotedConfigValue(line.substr(equals + 1)) +
                        "\n";
        }
        if (end == std::string::npos)
            break;
        rest.erase(0, end + 1);
    }
    return text;
}

}  // namespace

std::string RequestConfiguration(SCEPRequestParameters const& p) {
    std::string text = "[ req ]\nprompt=no\ndistinguished_name = req_distinguished_name\n";
    // The attributes line belongs to the [ req ] section, so it has to be written before the next
    // section header opens.
    if (!p.challenge_password.empty())
        text += "attributes = req_attributes\n[ req_attributes ]\nchallengePassword=" +
                QuotedConfigValue(p.challenge_password) + "\n";
    text += "[ req_distinguished_name ]\n" + quoted_lines(p.subject) + "\n";
    // Enrol names this section in its -reqexts option under the same condition. The name and the
    // condition must stay the same in both places.
    if (!p.alternate_name.empty())
        text += "[ req_alt_name ]\n" + quoted_lines(p.alternate_name);
    return text;
}

bool FingerprintMatches(std::string const& output, FingerprintType type,
                        std::string const& fingerprint) {
    // OpenSSL 3 names the digest in lower case ("sha1 Fingerprint="),
    // older ones in upper case: the name is compared without case, the
    // fingerprint itself exactly.
    std::string const name = digest_name(type);
    std::string const tag = " Fingerprint=";
    // The length check also keeps the later compare calls within the string, as compare throws
    // when its start lies past the end.
    if (output.size() < name.size() + tag.size() ||
        ::strncasecmp(output.c_str(), name.c_str(), name.size()) != 0 ||
        output.compare(name.size(), tag.size(), tag) != 0)
        return false;
    // Any fingerprint will do, but the output must still have the right form, so a certificate
    // that openssl could not read is refused even with None.
    if (type == FingerprintType::None)
        return true;
    // The line break makes this a match of the whole value: "AB" does not match "AB:CD". For SHA1
    // the comparison starts at offset 17, 4 for the name and 13 for the tag.
    std::string const expected = fingerprint + "\n";
    return output.compare(name.size() + tag.size(), expected.size(), expected) == 0;
}

// Sorts by position: downloads before the first self-signed certificate count as RA certificates,
// and that one with all after it forms the chain. With the self-signed one third among four files,
// raCount is 2 and caChainLength is 2. Numbering must have no gaps, since the walk ends at the
// first missing file.
bool FixCaCertificateFilenames(qv::zel::process& process, bool debug,
                               SCEPRequestFileNameStore& files, char const*& error) {
    files.caChainLength = 0;
    files.raCount = 0;
    bool found_root = false;
    for (unsigned int n = 0; exists(files.SscepBaseCertPath(n)); ++n) {
        if (found_root) {
            ++files.caChainLength;
            continue;
        }
        std::string const file = escape_shell_characters(files.SscepBaseCertPath(n));
        std::string const subject =
            command_line_output(process, "openssl x509 -noout -subject_hash -in " + file);
        std::string const issuer =
            command_line_output(process, "openssl x509 -noout -issuer_hash -in " + file);
        // Equal subject and issuer hashes mark a self-signed certificate. Two failed openssl runs
        // would also compare equal, as empty strings, hence the check for an empty one.
        if (!subject.empty() && subject == issuer) {
            found_root = true;
            files.caChainLength = 1;
        } else {
            ++files.raCount;
        }
    }
    if (debug)
        std::cout << "SCEP: Found " << files.raCount << " RA certificates and a "
                  << files.caChainLength << " certificate long chain" << std::endl;
    // Callers rely on a chain of at least one: Enrol takes the fingerprint of chain member 0,
    // which the file name store refuses for an empty chain.
    if (files.caChainLength == 0) {
        error = "Unable to find a self signed certificate";
        return false;
    }
    // The file name store can tell only two RA certificates apart. Having none is accepted, and
    // then the self-signed certificate takes the RA role.
    if (files.raCount > most_ra_certificates) {
        error = "Unexpected number of registation authority certificates";
        return false;
    }
    return true;
}

void SCEPRequest::SetSecondWaitForTests(std::function<void()> wait) {
    std::lock_guard<std::mutex> g(wait_lock);
    second_wait = std::move(wait);
}

SCEPRequest::SCEPRequest(SCEPRequestCB& callback, std::string const& base_name_prefix,
                         SCEPRequestParameters const& parameters,
                         Certificates::CertificateStore* store)
    : callback_(&callback), parameters_(parameters), store_(store) {
    // The object's address keeps the file names of requests that live at the same time apart. On
    // 64-bit Linux it needs at most 19 characters with the terminator: "0x", 16 digits and the
    // null.
    char address[24];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
    base_ = base_name_prefix;
    if (store) {
        store_index_ = store->index;
        store_subject_ = store->subject;
        sign_cert_ = store->Path(Certificates::CertType::PublicCert);
        sign_key_ = store->Path(Certificates::CertType::PrivateKey);
        // For index 3 and address 0x55d0 the base becomes "/tmp/scep.renew30x55d0".
        base_ += std::to_string(store_index_);
    }
    base_ += address;
    // The worker may run before this constructor returns, so everything it reads, such as base_
    // and the signing paths, has to be set by now.
    thread_ = new utils::Thread<SCEPRequest>(this, &SCEPRequest::ThreadMain, true);
    started_ = thread_->StartNewThread();
}

// Does not free anything: AsyncDelete still has to follow. A report already past Reporter can
// still arrive at the manager, which then ignores it.
void SCEPRequest::Cancel() {
    lum::os::mutex_guard g(thread_->Lock());
    callback_ = nullptr;
    thread_->RequestAllThreadsToExit();
}

void SCEPRequest::AsyncDelete() {
    {
        // The inner scope releases the lock before the thread object is asked to go, because the
        // lock belongs to that object.
        lum::os::mutex_guard g(thread_->Lock());
        callback_ = nullptr;
    }
    thread_->AsyncDelete();   // may delete this request
}

// Reads the exit flag and the callback under one lock. The pointer is used after the lock is
// released, so the receiver must check again that the request is still its own.
SCEPRequestCB* SCEPRequest::Reporter(utils::Thread<SCEPRequest>& thread) {
    lum::os::mutex_guard g(thread.Lock());
    return thread.ThreadMustExit() ? nullptr : callback_;
}

void SCEPRequest::DoStatusUpdate(utils::Thread<SCEPRequest>& thread, char const* text) {
    // The request's lock is released before the call: the manager takes
    // its own lock first and then a request's.
    if (SCEPRequestCB* cb = Reporter(thread))
        cb->SCEPRequestCBStatusUpdate(this, parameters_.debug, text);
}

void SCEPRequest::DoCallback(utils::Thread<SCEPRequest>& thread,
                             SCEPRequestFileNameStore const& files, bool success,
                             char const* message) {
    if (SCEPRequestCB* cb = Reporter(thread)) {
        // The chain stays empty on failure. The key and certificate paths are passed in either
        // case, and on failure their files may not exist.
        std::vector<std::string> chain;
        if (success)
            files.CaCertificateVector(chain);
        cb->SCEPRequestCBResult(this, success, parameters_.debug, message, chain, files.key,
                                files.enrolledCert);
    }
}

bool SCEPRequest::RunClient(utils::Thread<SCEPRequest>& thread, std::string const& command,
                            SCEPRequestFileNameStore const& files) {
    // Watched by the pid the shell gives it, which stays its own through
    // the wrapper's exec: a lookup by command line misses a client still
    // starting, or one in the middle of an exec, and takes it for ended.
    ::unlink(files.clientPid.c_str());
    // The "&" lets start return while the client runs, and "$!" is the pid of that background job.
    process_.start((command + " > " + files.clientOutput + " & echo $! > " + files.clientPid)
                       .c_str());
    for (;;) {
        wait_a_second();
        // Checked before the client's end, so a request cancelled in the same second in which its
        // client finishes still counts as cancelled.
        if (thread.ThreadMustExit()) {
            kill_process_by_pid_file(files.clientPid.c_str(), true);
            return false;
        }
        // True means only that the client has ended, not that it succeeded. Callers look for the
        // files it should have written.
        if (check_process_by_pid_file(files.clientPid.c_str()) == 0)
            return true;
    }
}

void SCEPRequest::PrintOutput(std::string const& path) const {
    std::string const text = ReadWholeFile(path);
    for (std::size_t at = 0; at < text.size(); at += output_read_size)
        std::cout << text.substr(at, output_read_size);
    std::cout << std::endl;
}

void SCEPRequest::Cleanup(SCEPRequestFileNameStore const& files) const {
    for (auto const& file : files.CleanupList())
        ::unlink(file.c_str());
    // every download, also those beyond what was sorted
    for (unsigned int n = 0; exists(files.SscepBaseCertPath(n)); ++n)
        ::unlink(files.SscepBaseCertPath(n).c_str());
}

// The messages returned are string literals, so they stay valid after this call. Commands run
// through process_ are not interrupted, so the exit flag is looked at between steps, and during
// the two client runs by RunClient.
char const* SCEPRequest::Enrol(utils::Thread<SCEPRequest>& thread,
                               SCEPRequestFileNameStore& files) {
    bool const debug = parameters_.debug;
    DoStatusUpdate(thread, "Requesting the CA Certificate");
    ::unlink(files.clientOutput.c_str());
    if (!RunClient(thread,
                   "sscep getca -c " + files.caDownload + " -u " +
                       escape_shell_characters(parameters_.server_uri),
                   files))
        return cancelled;
    if (debug) {
        std::cout << "SCEP: downloaded CA certificate" << std::endl;
        PrintOutput(files.clientOutput);
    }
    char const* error = "";
    if (!FixCaCertificateFilenames(process_, debug, files, error))
        return error;
    ::unlink(files.clientOutput.c_str());

    // The CA's fingerprint.
    process_.start(("openssl x509 -noout -fingerprint -in " +
                    escape_shell_characters(files.CaCertificateSscepOutput(0)) +
                    digest_option(parameters_.fingerprint_type) + " > " + files.clientOutput)
                       .c_str());
    // The fingerprint is that of chain member 0, the self-signed certificate, not of an RA
    // certificate that may precede it among the downloads.
    if (!FingerprintMatches(ReadWholeFile(files.clientOutput), parameters_.fingerprint_type,
                            parameters_.fingerprint))
        return "Bad server fingerprint";

    if (parameters_.ra_verification) {
        std::string const chain = short_lived_unique_temp_file();
        std::string command = "cat ";
        // Joins the chain into one file for -CAfile. With one RA certificate and a chain of two,
        // these are downloads 1 and 2.
        for (unsigned int i = 0; i < files.caChainLength; ++i)
            command += escape_shell_characters(files.CaCertificateSscepOutput(i)) + " ";
        process_.start((command + "> " + chain).c_str());
        // With fewer than two RA certificates both calls check download 0. With two, each is
        // checked, and both must pass.
        bool const ok = !chain.empty() &&
                        verified(process_, chain, files.RaCertificateSscepOutput0(),
                                 files.clientOutput) &&
                        verified(process_, chain, files.RaCertificateSscepOutput1(),
                                 files.clientOutput);
        if (!chain.empty())
            ::unlink(chain.c_str());
        if (!ok)
            return "RA certificate verification failed";
    }
    if (thread.ThreadMustExit())
        return cancelled;

    DoStatusUpdate(thread, "Building certificate request");
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char temp[] = "/tmp/tmp.scep.XXXXXX";
    int const fd = ::mkstemp(temp);
    if (fd < 0) {
        __qv_assert_failed("../scep", 774, "BuildCertRequest");
        return "Unable to open temp file";
    }
    process_.start(("openssl genrsa -out " + escape_shell_characters(files.key) + " " +
                    std::to_string(parameters_.key_size))
                       .c_str());
    std::string const config = RequestConfiguration(parameters_);
    bool const written =
        ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    ::close(fd);
    // After a short write openssl is not run at all. The request file is then missing, and the
    // check below reports it.
    if (written) {
        std::string command = "openssl req -sha256 -new -key " +
                              escape_shell_characters(files.key) + " -out " +
                              escape_shell_characters(files.certRequest) + " -config " + temp;
        if (!parameters_.alternate_name.empty())
            command += " -reqexts req_alt_name";
        process_.start(command.c_str());
    }
    ::unlink(temp);
    if (thread.ThreadMustExit())
        return cancelled;
    // Stands for the key, the configuration and the request together, as the results of the
    // commands are not examined. It relies on ThreadMain having removed any older request file.
    if (!exists(files.certRequest))
        return "Unable to build certificate request - check parameters";

    DoStatusUpdate(thread, "Requesting certificate");
    ::unlink(files.clientOutput.c_str());
    // Stays empty when the client's configuration could not be written in full. No client is run
    // then, and the missing certificate is reported further down.
    std::string enroll;
    {
        // With two RA certificates the first goes in as CACertFile and the second as EncCertFile.
        // With fewer, both entries name the same file.
        std::string text = "URL " + parameters_.server_uri + "\n" + "CACertFile " +
                           files.RaCertificateSscepOutput0() + "\n" + "EncCertFile " +
                           files.RaCertificateSscepOutput1() + "\n" + "CertReqFile " +
                           files.certRequest + "\n" + "PrivateKeyFile " + files.key + "\n" +
                           "PollInterval " + std::to_string(parameters_.retry_period) + "\n";
        // A renewal signs with the certificate and key it is about to replace, while a web
        // enrolment has none. The store pointer is only tested here, never followed.
        if (store_)
            text += "SignCertFile " + sign_cert_ + "\n" + "SignKeyFile " + sign_key_ + "\n";
        int const cfg = ::open(files.configFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               0700);
        if (cfg < 0) {
            __qv_assert_failed("../scep", 833, "BuildCertRequestString");
        } else {
            if (::write(cfg, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
                enroll = "sscep enroll -f " + files.configFile + " -l " + files.enrolledCert;
            ::close(cfg);
        }
    }
    if (!enroll.empty() && !RunClient(thread, enroll, files))
        return cancelled;
    if (debug) {
        std::cout << "SCEP: download certificate" << std::endl;
        PrintOutput(files.clientOutput);
    }
    if (!exists(files.enrolledCert))
        return "Failed to receive the new certificate";
    if (thread.ThreadMustExit())
        return cancelled;
    // The empty text is the sign of success, so no failure message may be empty.
    return "";
}

void SCEPRequest::ThreadMain(utils::Thread<SCEPRequest>& thread) {
    SCEPRequestFileNameStore files(base_);
    // Several steps take an existing file as proof of success, so leftovers under the same base
    // name have to go first.
    Cleanup(files);
    char const* failure = Enrol(thread, files);
    bool const success = *failure == '\0';
    DoCallback(thread, files, success, success ? success_message : failure);
    // Only after the callback, because the manager imports the key and certificates from these
    // files during the call. The manager may have given up the request by then, yet it lives until
    // this function returns.
    Cleanup(files);
}

}  // namespace qv::zel::scep
