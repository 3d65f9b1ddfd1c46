// One recipient of the system e-mails, stored as "email-addr-<index>"
// ("l=%s;a=%s;e=%d;v=%d").
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace qv::zel::email {

class distribution_entry {
public:
    distribution_entry(lum::configs::agent& agent, int index);
    distribution_entry(distribution_entry const&) = delete;
    distribution_entry& operator=(distribution_entry const&) = delete;

    // Valid := the address is not empty.  Answers true when it is empty
    // (the inverse of the other lists' checks, as the e-mail page reads it).
    bool validate();
    void rekey(int index);
    void update();
    void finalise();

    std::string label;      // l: the name in the "To: " line
    std::string address;    // a
    bool enabled = true;    // e: only enabled entries receive mail
    bool valid = false;     // v: the entry is in use

private:
    lum::configs::element record_;
};

}  // namespace qv::zel::email
