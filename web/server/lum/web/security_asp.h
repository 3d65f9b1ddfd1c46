// The pages' side of the login: "authGet" (rights, user name, whether a
// user is enabled) and "authSet" (password change and disabling).
#pragma once

#include <memory>

#include "lum/web/asp.h"
#include "lum/web/request.h"

namespace lum::web {

class security;
class server;

class security_asp {
public:
    security_asp(server& s, security& owner);
    security_asp(security_asp const&) = delete;
    security_asp& operator=(security_asp const&) = delete;

    void insert(server& s);

    bool auth_get(request& r, int argc, char const** argv);
    bool auth_set(request& r, int argc, char const** argv);

private:
    security& security_;
    asp<security_asp> get_;
    asp<security_asp> set_;
};

}  // namespace lum::web
