// The seven lines that cert-parser writes for a PKCS#12 file: status (1
// success), CA-only flag, issuer, subject, common name, and the validity
// start and end in seconds since the epoch.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace qv::zel::Certificates {

struct CertParserOutput {
    bool ca_only = false;
    std::string issuer, subject, name;
    std::time_t not_before = 0, not_after = 0;
};

enum class CertParserResult {
    Ok,
    Invalid,    // the status line is not 1
    TooShort,   // fewer than five lines
};

CertParserResult ReadCertParserOutput(std::vector<std::string> const& lines,
                                      CertParserOutput& out);
// The complete lines of a text; a last line without its end is dropped.
std::vector<std::string> CompleteLines(std::string text);

}  // namespace qv::zel::Certificates
