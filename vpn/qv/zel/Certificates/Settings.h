// A store's settings file: seven lines of "key value", read back line by
// line.
#pragma once

#include <string>

#include "qv/zel/scep/FingerprintType.h"

namespace qv::zel::Certificates {

struct StoreSettings {
    std::string uri;                                        // "scepServerURI"
    scep::FingerprintType fingerprint_type = scep::FingerprintType::None;
    std::string fingerprint;                                // "scepServerFingerprint"
    bool ra_verification = false;                           // "scepDoRAVerification"
    std::string alternate_name;                             // "scepAltName"
    unsigned int renew_days = 0;                            // "renewDaysBeforeExpiry"
    bool debug = false;                                     // "debug"
};

// The file's text, the keys in their order.
std::string FormatSettings(StoreSettings const& settings);
// One line without its end: a key, one blank and the value.  Lines that
// match no key change nothing; an unknown fingerprint type leaves it.
void ReadSettingsLine(std::string const& line, StoreSettings& settings);
// The whole text; a last line without its end is not read.
StoreSettings ReadSettings(std::string text);

}  // namespace qv::zel::Certificates
