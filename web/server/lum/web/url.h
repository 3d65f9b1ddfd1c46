// URL handlers bound to an object, in the server's handler chain;
// nothing in the system registers one.
#pragma once

#include "lum/web/request.h"

namespace lum::web {

class server;

class url_base {
public:
    explicit url_base(server& owner) : server_(owner) {}
    virtual ~url_base() = default;
    url_base(url_base const&) = delete;
    url_base& operator=(url_base const&) = delete;

    // 0: not mine, 1: handled, 2: call again in a second.
    virtual int dispatch(request& r, char const* url_prefix, char const* web_dir,
                         char const* url, char const* path, char const* query) = 0;

    server& owner() const { return server_; }

private:
    server& server_;
};

}  // namespace lum::web
