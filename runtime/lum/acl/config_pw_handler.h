// A user's digest kept in the configuration store as "uid-<uid>".
#pragma once

#include "lum/acl/users.h"
#include "lum/configs/element.h"

namespace lum::acl {

// The initial digest is the element's default, so a digest stored in the
// configuration replaces it when the configuration is read.  Without a
// configuration agent the element stays unregistered and empty: the user
// has no valid password.  A change answers false unless the element is
// the store's "uid-<uid>", so that it can be saved.
class config_pw_handler : public password_handler {
public:
    config_pw_handler(unsigned uid, char const* digest);
    bool get_password(char* out, int size) override;
    bool set_password(char const* digest) override;
    unsigned long LastTimePasswordChanged() override { return changed_; }

private:
    lum::configs::element element_;
    bool stored_ = false;         // registered under its key
    unsigned long changed_ = 0;   // uptime() in seconds
};

}  // namespace lum::acl
