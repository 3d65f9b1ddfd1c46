// What a SCEP request's worker reports to.
#pragma once

#include <string>
#include <vector>

namespace qv::zel::scep {

class SCEPRequest;

class SCEPRequestCB {
public:
    virtual ~SCEPRequestCB() = default;
    // The receiver may already have dropped this request, so it should compare the pointer before
    // reading through it.
    virtual void SCEPRequestCBStatusUpdate(SCEPRequest const* request, bool debug,
                                           char const* text) = 0;
    // The paths name files that the worker removes after this call returns, so their contents must
    // be taken within it.
    virtual void SCEPRequestCBResult(SCEPRequest* request, bool success, bool debug,
                                     char const* message,
                                     std::vector<std::string> const& ca_chain,
                                     std::string const& key_path,
                                     std::string const& certificate_path) = 0;
};

}  // namespace qv::zel::scep
