// ASP functions bound to a member function of the component that offers
// them.  The owner builds the binding, registers it with
// lum::web::server::insert and keeps it as long as the name may be
// called; destroying it does not unregister the name.
#pragma once

#include "lum/web/request.h"

namespace lum::web {

class server;

class asp_base {
public:
    explicit asp_base(server& owner) : server_(owner) {}
    virtual ~asp_base() = default;
    asp_base(asp_base const&) = delete;
    asp_base& operator=(asp_base const&) = delete;

    // False ends the page with the script error block.
    virtual bool dispatch(request& r, int argc, char const** argv) = 0;

    server& owner() const { return server_; }

private:
    server& server_;
};

template <typename T>
class asp : public asp_base {
public:
    using member = bool (T::*)(request&, int, char const**);

    asp(server& owner, T& object, member function)
        : asp_base(owner), object_(object), function_(function) {}

    bool dispatch(request& r, int argc, char const** argv) override {
        return (object_.*function_)(r, argc, argv);
    }

private:
    T& object_;
    member function_;
};

}  // namespace lum::web
