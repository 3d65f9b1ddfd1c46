/*
 * Builds the value that carries one enrolment's or renewal's settings and raises a retry period
 * below 15 seconds to 15, so a set made through the long constructor starts with an interval the
 * client can use.
 */
#include "qv/zel/scep/SCEPRequestParameters.h"

#include <iostream>
#include <utility>

namespace qv::zel::scep {

namespace {

constexpr unsigned int least_retry_period = 15;   // seconds

}  // namespace

unsigned int ValidateRetryPeriod(unsigned int seconds) {
    if (seconds >= least_retry_period)
        return seconds;
    std::cout << "SCEP: retry period set to 15 seconds" << std::endl;
    return least_retry_period;
}

// Inside the parentheses the names mean the parameters, so the period is checked before it reaches
// the member. The strings are moved, so code added to the body must read the members.
SCEPRequestParameters::SCEPRequestParameters(
    std::string server_uri, FingerprintType fingerprint_type, std::string fingerprint,
    bool ra_verification, std::string challenge_password, unsigned int retry_period,
    std::string subject, std::string alternate_name, unsigned int key_size,
    unsigned int renew_days, bool debug)
    : server_uri(std::move(server_uri)),
      fingerprint_type(fingerprint_type),
      fingerprint(std::move(fingerprint)),
      ra_verification(ra_verification),
      challenge_password(std::move(challenge_password)),
      retry_period(ValidateRetryPeriod(retry_period)),
      subject(std::move(subject)),
      alternate_name(std::move(alternate_name)),
      key_size(key_size),
      renew_days(renew_days),
      debug(debug) {}

}  // namespace qv::zel::scep
