// One SCEP enrolment or renewal: its parameters, its files and the worker
// that runs the clients.  The worker thread's object owns the request; the
// request lives until the worker has returned and it has been detached.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qv/zel/process.h"
#include "qv/zel/scep/SCEPRequestCB.h"
#include "qv/zel/scep/SCEPRequestFileNameStore.h"
#include "qv/zel/scep/SCEPRequestParameters.h"
#include "qv/zel/utils/Thread.h"

namespace qv::zel::Certificates {
class CertificateStore;
}

namespace qv::zel::scep {

class SCEPRequest {
public:
    static constexpr char const* web_prefix = "/tmp/scep.request";
    static constexpr char const* renewal_prefix = "/tmp/scep.renew";

    // Starts the worker at once; Started() tells whether it runs.  For a
    // renewal the store's index, subject and file paths are taken now: the
    // worker never reads the store.
    SCEPRequest(SCEPRequestCB& callback, std::string const& base_name_prefix,
                SCEPRequestParameters const& parameters,
                Certificates::CertificateStore* store);
    SCEPRequest(SCEPRequest const&) = delete;
    SCEPRequest& operator=(SCEPRequest const&) = delete;

    void ThreadMain(utils::Thread<SCEPRequest>& thread);
    // No more reports; the worker stops at its next look.
    void Cancel();
    // Cancel, and give the request up to its thread.
    void AsyncDelete();

    bool Started() const { return started_; }
    Certificates::CertificateStore* Store() const { return store_; }
    int StoreIndex() const { return store_index_; }
    std::string const& StoreSubject() const { return store_subject_; }
    std::string const& BaseName() const { return base_; }
    SCEPRequestParameters const& Parameters() const { return parameters_; }

    // Tests: the worker's one-second pause while a client runs.
    static void SetSecondWaitForTests(std::function<void()> wait);

private:
    void DoStatusUpdate(utils::Thread<SCEPRequest>& thread, char const* text);
    void DoCallback(utils::Thread<SCEPRequest>& thread, SCEPRequestFileNameStore const& files,
                    bool success, char const* message);
    // The callback, when the request may still report.
    SCEPRequestCB* Reporter(utils::Thread<SCEPRequest>& thread);
    // Runs a client in the background and waits for it by its pid; false
    // when told to exit (the client is stopped).
    bool RunClient(utils::Thread<SCEPRequest>& thread, std::string const& command,
                   SCEPRequestFileNameStore const& files);
    // Empty when it worked, else the failure's message.
    char const* Enrol(utils::Thread<SCEPRequest>& thread, SCEPRequestFileNameStore& files);
    void PrintOutput(std::string const& path) const;
    void Cleanup(SCEPRequestFileNameStore const& files) const;

    SCEPRequestCB* callback_;
    std::string base_;
    SCEPRequestParameters parameters_;
    Certificates::CertificateStore* store_;   // identity only; null for a web enrolment
    int store_index_ = -1;
    std::string store_subject_;
    std::string sign_cert_, sign_key_;        // the renewed store's certificate and key
    utils::Thread<SCEPRequest>* thread_;      // owns this request
    bool started_ = false;
    qv::zel::process process_;
};

// The downloaded certificates sorted: RA count and chain length set;
// false with the error when there is no self-signed one or more than two
// RA certificates.
bool FixCaCertificateFilenames(qv::zel::process& process, bool debug,
                               SCEPRequestFileNameStore& files, char const*& error);
// The openssl request configuration's text.
std::string RequestConfiguration(SCEPRequestParameters const& parameters);
// A value as an openssl configuration reads it back literally.
std::string QuotedConfigValue(std::string const& value);
// Whether the first line of openssl's fingerprint output matches.
bool FingerprintMatches(std::string const& output, FingerprintType type,
                        std::string const& fingerprint);

}  // namespace qv::zel::scep
