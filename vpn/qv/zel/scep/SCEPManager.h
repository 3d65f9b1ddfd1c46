// SCEP enrolments (from the web page) and renewals (from the certificate
// manager's check): one worker thread per request drives the enrolment
// client "sscep" and openssl, and the result becomes a new certificate
// store or replaces the renewed one in place.  One member of the arena.
//
// Lock order: this manager's lock, then the certificate manager's, then a
// request's.  A worker takes its request's lock only to read the callback
// and the exit flag, and calls back after releasing it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/scep/SCEPRequestCB.h"
#include "qv/zel/scep/SCEPRequestParameters.h"
#include "qv/zel/scep/SCEPStatus.h"

namespace qv::zel {
class arena;
}
namespace qv::zel::Certificates {
class CertificateStore;
}

namespace qv::zel::scep {

class SCEPRequest;

class SCEPManager : public SCEPRequestCB {
public:
    explicit SCEPManager(qv::zel::arena& arena);
    // Detaches the current request and every renewal, their callbacks
    // cleared, so that no worker reports afterwards.
    ~SCEPManager() override;
    SCEPManager(SCEPManager const&) = delete;
    SCEPManager& operator=(SCEPManager const&) = delete;

    // A web enrolment; false when one is running.
    bool CertificateRequest(SCEPRequestParameters const& parameters);
    void CancelRequest();
    // A renewal of a held store; false when one runs for it already (or
    // the store is no longer held).
    bool CertificateRenewal(Certificates::CertificateStore* store);
    bool OutstandingRenewal(Certificates::CertificateStore const* store) const;
    void CancelRenewal(Certificates::CertificateStore const* store);

    // The last web request: 0 none yet, 1 in progress, 2 succeeded, 3
    // failed or cancelled, and its message.
    int StatusLastRequest() const;
    std::string MessageLastRequest() const;
    bool OutstandingRequest() const;

    void SCEPRequestCBStatusUpdate(SCEPRequest const* request, bool debug,
                                   char const* text) override;
    void SCEPRequestCBResult(SCEPRequest* request, bool success, bool debug, char const* message,
                             std::vector<std::string> const& ca_chain,
                             std::string const& key_path,
                             std::string const& certificate_path) override;

private:
    qv::zel::arena& arena_;
    SCEPRequest* current_ = nullptr;   // the web request; owned by its thread
    SCEPStatus status_;
    std::set<SCEPRequest*> renewals_;  // outstanding; each owned by its thread
    mutable lum::os::mutex lock_;
};

}  // namespace qv::zel::scep
