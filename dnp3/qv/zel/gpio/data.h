// The settings all digital points share: "gpio-general" (the SMS
// settings, stored and offered to the page; nothing sends SMS),
// "gpio-general-email" and the e-mail's own text, kept in the long text
// "gpio-general-email-".
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/configs/long_string.h"

namespace qv::zel::gpio {

class data {
public:
    explicit data(lum::configs::agent& agent);
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // The two records, then the long text (with the flag).
    void update(bool second_pass);
    // "gpio-general", the long text, "gpio-general-email".
    void finalise();
    void import();

    unsigned sms_content = 2;
    bool sms_host_name = true;
    bool sms_include_string = false;
    std::string sms_string;
    bool email_include_string = false;

    lum::configs::agent& agent;
    lum::configs::element general;
    lum::configs::element general_email;
    lum::configs::long_string email_string;
};

}  // namespace qv::zel::gpio
