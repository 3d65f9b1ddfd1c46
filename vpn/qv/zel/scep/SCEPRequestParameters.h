// What one SCEP enrolment or renewal asks for (a value, copied whole
// into each request).
#pragma once

#include <string>

#include "qv/zel/scep/FingerprintType.h"

namespace qv::zel::scep {

// Key size of the keys made for enrolments and renewals, in bits.
constexpr unsigned int request_key_size = 2048;

struct SCEPRequestParameters {
    SCEPRequestParameters() = default;
    // The retry period goes through ValidateRetryPeriod.
    SCEPRequestParameters(std::string server_uri, FingerprintType fingerprint_type,
                          std::string fingerprint, bool ra_verification,
                          std::string challenge_password, unsigned int retry_period,
                          std::string subject, std::string alternate_name,
                          unsigned int key_size, unsigned int renew_days, bool debug);

    std::string server_uri;
    FingerprintType fingerprint_type = FingerprintType::None;
    std::string fingerprint;            // colon-separated hex pairs, as openssl prints them
    bool ra_verification = false;       // verify the RA certificates against the chain
    std::string challenge_password;     // empty for renewals
    unsigned int retry_period = 15;     // the client's poll interval, in seconds
    std::string subject;                // distinguished-name lines, "KEY=value\n" each
    std::string alternate_name;         // the subjectAltName line, or empty
    unsigned int key_size = request_key_size;   // in bits
    unsigned int renew_days = 0;        // lead time kept with the new store, in days
    bool debug = false;                 // print progress and the clients' outputs
};

// Values of 15 and more unchanged; a smaller one is reported and becomes 15.
unsigned int ValidateRetryPeriod(unsigned int seconds);

}  // namespace qv::zel::scep
