/*
 * Stores a user's digest as a configuration element and refuses changes that the store could not
 * keep.
 */
#include "lum/acl/config_pw_handler.h"

#include <cstdio>

#include "lum/acl/module.h"
#include "lum/configs/agent.h"
#include "lum/os/delay.h"

namespace lum::acl {

config_pw_handler::config_pw_handler(unsigned uid, char const* digest) {
    // The agent is looked up once, here, so initialise_config_agent has to run before create_user
    // makes this handler.
    lum::configs::agent* a = detail::config_agent();
    if (!a)
        return;
    char key[lum::configs::element::key_size];
    std::snprintf(key, sizeof key, "uid-%u", uid);
    element_.insert(*a, key, digest ? digest : "");
    // refused when a handler made earlier for this uid holds the key
    stored_ = a->get(key) == &element_;
}

bool config_pw_handler::get_password(char* out, int size) {
    return detail::copy_bounded(element_.peek(), out, size);
}

bool config_pw_handler::set_password(char const* digest) {
    if (!stored_ || !element_.set(digest ? digest : ""))
        return false;
    // Reached only once the element took the digest, so a refused change keeps the old time.
    changed_ = lum::os::uptime();
    return true;
}

}  // namespace lum::acl
