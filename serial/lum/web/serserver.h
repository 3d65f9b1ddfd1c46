// The web functions of the thread-based serial server: "serialGet" reads
// a server's settings and live state, "serialSet" changes its settings
// and applies them.  The daemon does not register them.
#pragma once

#include <memory>
#include <string>

#include "lum/serserver/config.h"
#include "lum/web/asp.h"
#include "lum/web/request.h"
#include "lum/web/server.h"

namespace lum::web {

class serserver {
public:
    explicit serserver(lum::serserver::config& config) : config_(config) {}
    virtual ~serserver() = default;
    serserver(serserver const&) = delete;
    serserver& operator=(serserver const&) = delete;

    void insert(server& s);
    // argv[0] the item, argv[1] the server's number, argv[2] the value;
    // the answer is the request's result text.
    bool config_get_handler(request& r, int argc, char const** argv);
    bool config_set_handler(request& r, int argc, char const** argv);

    // The answers themselves; may_change: the write right and a trusted form.
    std::string get(int argc, char const** argv);
    std::string set(bool may_change, int argc, char const** argv);

private:
    std::unique_ptr<asp<serserver>> get_binding_;
    std::unique_ptr<asp<serserver>> set_binding_;
    lum::serserver::config& config_;
};

}  // namespace lum::web
