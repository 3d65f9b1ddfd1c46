// Form handlers bound to an object ("/forms/<name>" once the server has
// a forms path); nothing in the system registers one.
#pragma once

#include "lum/web/request.h"

namespace lum::web {

class server;

class forms_base {
public:
    explicit forms_base(server& owner) : server_(owner) {}
    virtual ~forms_base() = default;
    forms_base(forms_base const&) = delete;
    forms_base& operator=(forms_base const&) = delete;

    virtual void dispatch(request& r, char const* path, char const* query) = 0;

    server& owner() const { return server_; }

private:
    server& server_;
};

}  // namespace lum::web
