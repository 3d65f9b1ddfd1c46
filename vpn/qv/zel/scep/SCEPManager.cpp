/*
 * Keeps at most one web enrolment and at most one renewal per certificate store going, and turns
 * their results into certificates. Requests start under lock_, and their workers report back
 * through the two callbacks, which take the same lock. A report counts only while its request is
 * still current_ or in renewals_, so dropping the pointer is what makes a cancelled request
 * harmless. Only the web enrolment writes status_, while renewals report to the console alone.
 */
#include "qv/zel/scep/SCEPManager.h"

#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/scep/SCEPRequest.h"

namespace qv::zel::scep {

namespace {

constexpr char const* not_started = "Unable to start request";

}  // namespace

SCEPManager::SCEPManager(qv::zel::arena& arena) : arena_(arena) {}

SCEPManager::~SCEPManager() {
    lum::os::mutex_guard g(lock_);
    // A worker may still be running, so the requests are handed over through AsyncDelete rather
    // than deleted here.
    if (current_)
        current_->AsyncDelete();
    current_ = nullptr;
    for (SCEPRequest* request : renewals_)
        request->AsyncDelete();
    renewals_.clear();
}

bool SCEPManager::CertificateRequest(SCEPRequestParameters const& parameters) {
    lum::os::mutex_guard g(lock_);
    if (current_)
        return false;
    status_.SetStatus(SCEPStatus::InProgress, "In progress");
    // The constructor already starts the worker, which may report before current_ is set. It then
    // waits for lock_, held here until the return, and so finds itself registered.
    auto* request = new SCEPRequest(*this, SCEPRequest::web_prefix, parameters, nullptr);
    if (!request->Started()) {
        // no worker will ever end it: it ends here, as failed
        request->AsyncDelete();
        status_.SetStatus(SCEPStatus::Failed, not_started);
        // True although nothing runs: false is kept for "another enrolment is running", and the
        // caller learns of this failure from the status.
        return true;
    }
    current_ = request;
    return true;
}

void SCEPManager::CancelRequest() {
    lum::os::mutex_guard g(lock_);
    if (!current_)
        return;
    // Cancel tells the worker to stop, and AsyncDelete then gives up the request. AsyncDelete
    // comes last because the request may be gone once it returns.
    current_->Cancel();
    current_->AsyncDelete();
    current_ = nullptr;
    status_.SetStatus(SCEPStatus::Failed, "Request cancelled");
}

bool SCEPManager::CertificateRenewal(Certificates::CertificateStore* store) {
    lum::os::mutex_guard g(lock_);
    // Our lock, then the certificate manager's: the store is read only
    // while it is held.
    auto& certificates = arena_.certificates;
    lum::os::mutex_guard c(certificates.Lock());
    if (!certificates.Holds(store))
        return false;
    // OutstandingRenewal takes lock_ again on this same thread, so the mutex has to allow a nested
    // lock.
    if (OutstandingRenewal(store)) {
        std::cout << "SCEP: certificate renewal already in progress for subject "
                  << store->subject << std::endl;
        return false;
    }
    std::cout << "SCEP: certificate renewal requested for subject " << store->subject
              << std::endl;
    // The store's parameters, index, subject and paths are copied during this call, which is why
    // it has to happen while the certificate manager's lock is held.
    auto* request = new SCEPRequest(*this, SCEPRequest::renewal_prefix,
                                    store->BuildSCEPRequestParameters(), store);
    if (!request->Started()) {
        std::cout << "SCEP: failed to renew certificate " << store->subject << ": "
                  << not_started << std::endl;
        request->AsyncDelete();
        return false;
    }
    // Inserted before lock_ is released, so the worker's first report already finds the request in
    // the set.
    renewals_.insert(request);
    return true;
}

// Compares the store pointer only and never reads through it, so a store that is already gone can
// be asked about.
bool SCEPManager::OutstandingRenewal(Certificates::CertificateStore const* store) const {
    lum::os::mutex_guard g(lock_);
    for (SCEPRequest const* request : renewals_)
        if (request->Store() == store)
            return true;
    return false;
}

void SCEPManager::CancelRenewal(Certificates::CertificateStore const* store) {
    lum::os::mutex_guard g(lock_);
    for (auto it = renewals_.begin(); it != renewals_.end(); ++it) {
        SCEPRequest* request = *it;
        if (request->Store() != store)
            continue;
        std::cout << "SCEP: certificate renewal cancelled for subject "
                  << request->StoreSubject() << std::endl;
        // The erase ends the use of the iterator, and the loop is left at once. One match is
        // enough, since CertificateRenewal refuses a second request for the same store.
        renewals_.erase(it);
        request->Cancel();
        request->AsyncDelete();
        return;
    }
}

// Reads status_ without taking lock_. Status and message come from separate calls, so an update
// between the two can pair an old status with a newer message.
int SCEPManager::StatusLastRequest() const {
    int status;
    std::string message;
    status_.GetStatus(status, message);
    return status;
}

std::string SCEPManager::MessageLastRequest() const {
    int status;
    std::string message;
    status_.GetStatus(status, message);
    return message;
}

bool SCEPManager::OutstandingRequest() const {
    lum::os::mutex_guard g(lock_);
    return current_ != nullptr;
}

void SCEPManager::SCEPRequestCBStatusUpdate(SCEPRequest const* request, bool debug,
                                            char const* text) {
    lum::os::mutex_guard g(lock_);
    if (request && request == current_) {
        if (request->Store())
            __qv_assert_failed("../scep", 1149, "SCEPRequestCBStatusUpdate");
        if (debug)
            std::cout << "SCEP: " << text << std::endl;
        status_.SetStatus(SCEPStatus::InProgress, text);
        return;
    }
    // The pointer is looked up before anything is read through it. A null or cancelled request is
    // not in the set and ends here.
    if (renewals_.count(const_cast<SCEPRequest*>(request)) == 0)
        return;   // no longer ours
    if (debug)
        std::cout << "SCEP: certificate renewal " << request->StoreSubject() << ": " << text
                  << std::endl;
}

void SCEPManager::SCEPRequestCBResult(SCEPRequest* request, bool success, bool,
                                      char const* message,
                                      std::vector<std::string> const& ca_chain,
                                      std::string const& key_path,
                                      std::string const& certificate_path) {
    lum::os::mutex_guard g(lock_);
    auto& certificates = arena_.certificates;
    // Copied into a string because an error from the import may replace it below.
    std::string text = message ? message : "";
    if (request && request == current_) {
        // The index stays -1 when the worker failed, so a failed enrolment and a refused import
        // take the same path to Failed.
        int index = -1;
        if (success) {
            char const* error = "";
            index = certificates.ImportCertificate(ca_chain, key_path, certificate_path, "",
                                                   request->Parameters(), error);
            // An error text replaces the worker's message even when the index is valid, so a
            // Succeeded status can carry it too.
            if (*error)
                text = error;
        }
        if (index >= 0) {
            status_.SetStatus(SCEPStatus::Succeeded, text);
            std::cout << "SCEP: certificate imported" << std::endl;
        } else {
            status_.SetStatus(SCEPStatus::Failed, text);
            std::cout << "SCEP: failed to import certificate: " << text << std::endl;
        }
        // Frees the slot for the next CertificateRequest. The request itself may go only after its
        // parameters have been used by the import above.
        current_ = nullptr;
        request->AsyncDelete();
        return;
    }
    auto found = renewals_.find(request);
    if (found == renewals_.end())
        return;   // cancelled, or never ours
    // Taken out before the replacement, so the renewal no longer counts as outstanding whatever
    // the outcome.
    renewals_.erase(found);
    bool renewed = false;
    if (success) {
        // Still the store it was asked for: the certificate manager's lock
        // is held from the check through the replacement.
        lum::os::mutex_guard c(certificates.Lock());
        char const* error = "";
        if (!certificates.Holds(request->Store()))
            text = "Invalid index";
        else if (certificates.ReplaceCertificate(request->StoreIndex(), ca_chain, key_path,
                                                 certificate_path, "", error))
            renewed = true;
        else if (*error)
            text = error;
    }
    if (renewed)
        std::cout << "SCEP: certificate " << request->StoreSubject() << " has been renewed"
                  << std::endl;
    else
        std::cout << "SCEP: failed to renew certificate " << request->StoreSubject() << ": "
                  << text << std::endl;
    // Comes last because the messages above still read the subject from the request.
    request->AsyncDelete();
}

}  // namespace qv::zel::scep
