// The e-mail settings as stored: "email-basic-params" ("f=%s;h=%s;p=%d"),
// "email-auth-params" ("a=%d;u=%s;p=%s", the password last, so it may
// hold ';') and the recipient list "email-addr-entries".
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/email/distribution_entry.h"
#include "qv/zel/email/texts.h"

namespace qv::zel::email {

// Until the user sets the sender, mail goes out from this address, whose
// domain says what to do.
inline constexpr char const* default_from = "unit@set-the-sender-address.invalid";
inline constexpr int default_port = 25;

struct mail_settings {
    std::string from = default_from;
    smtp_settings smtp;   // host, port, auth, user, password
};

class data {
public:
    explicit data(lum::configs::agent& agent);
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // The two records into s (other letters ignored, missing ones kept).
    void read(mail_settings& s);
    // s into the two records.
    void write(mail_settings const& s);

    lum::configs::element basic;
    lum::configs::element auth;
    // At most config_vector's 150 entries.
    config_vector<distribution_entry> recipients;
};

}  // namespace qv::zel::email
