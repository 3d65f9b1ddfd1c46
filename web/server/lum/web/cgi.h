// In-process CGI handlers under the server's CGI path: "/cgi/upload"
// (or "/cgi/any/upload") calls the handler registered as "upload".  The
// owner builds the binding, registers it with lum::web::server::insert
// and keeps it; destroying it takes it out of the server's registry.
#pragma once

#include <string>

#include "lum/web/request.h"

namespace lum::web {

class server;

class cgi_base {
public:
    explicit cgi_base(server& owner) : server_(owner) {}
    virtual ~cgi_base();
    cgi_base(cgi_base const&) = delete;
    cgi_base& operator=(cgi_base const&) = delete;

    // body_file names the scratch file holding the request's body.  The
    // handler answers the HTTP request itself (redirect, done or page
    // output); an exception gives the spawn-failure page.
    virtual bool dispatch(request& r, char const* body_file, int argc, char const** argv,
                          int envc, char const** envp) = 0;

    // Empty until registered.
    std::string const& name() const { return name_; }

private:
    friend class server;
    server& server_;
    std::string name_;
};

template <typename T>
class cgi : public cgi_base {
public:
    using member = bool (T::*)(request&, char const*, int, char const**, int, char const**);

    cgi(server& owner, T& object, member function)
        : cgi_base(owner), object_(object), function_(function) {}

    bool dispatch(request& r, char const* body_file, int argc, char const** argv, int envc,
                  char const** envp) override {
        return (object_.*function_)(r, body_file, argc, argv, envc, envp);
    }

private:
    T& object_;
    member function_;
};

// Orders handlers by name.
struct cgi_lt_name {
    bool operator()(cgi_base const* a, cgi_base const* b) const { return a->name() < b->name(); }
};

// Matches a handler of the given name.
struct cgi_eq_name {
    explicit cgi_eq_name(std::string const& name) : name(name) {}
    bool operator()(cgi_base const* c) const { return c->name() == name; }
    std::string const& name;
};

}  // namespace lum::web
