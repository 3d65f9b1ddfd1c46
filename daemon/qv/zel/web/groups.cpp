// The table of page groups.  A group's issue puts its handlers at its
// entry; the order is the dispatch order of both functions.
#include "qv/zel/web/groups.h"

#include <cstring>

#include "qv/zel/arena.h"
#include "qv/zel/ipsec/web_handlers.h"
#include "qv/zel/router/web_handlers.h"
#include "qv/zel/security/radius_page.h"
#include "qv/zel/web/service.h"

namespace qv::zel::web {

namespace {

// The adapters in this namespace bring the modules' handlers to the one signature that page_group
// stores. This pair hands over just the arena's radius member, while the route and ipsec pairs
// pass the whole arena.
bool sec_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return security::sec_get_handler(web.get_arena().radius, r, argc, argv);
}

bool sec_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return security::sec_set_handler(web.get_arena().radius, r, argc, argv);
}

// The router's answer is compared with zero here, so any non-zero value counts as true.
bool route_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return router::WebGetHandler(r, argc, argv, web.get_arena()) != 0;
}
bool route_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return router::WebSetHandler(r, argc, argv, web.get_arena()) != 0;
}

bool ipsec_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return ipsec::WebGetHandler(r, argc, argv, web.get_arena());
}
bool ipsec_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return ipsec::WebSetHandler(r, argc, argv, web.get_arena());
}

}  // namespace

// An entry with null handlers is still found by find_page_group, so a handler pointer must be
// tested before it is called.
page_group const page_groups[] = {
    {"internal", nullptr, nullptr},
    {"backup", nullptr, nullptr},          // read only
    {"sec", sec_get, sec_set},
    {"iface", nullptr, nullptr},
    {"wls-3g", nullptr, nullptr},
    {"dsl", nullptr, nullptr},
    {"alarms", nullptr, nullptr},          // read only
    {"time-controller", nullptr, nullptr}, // gets the list without the group name
    {"firewall", nullptr, nullptr},
    {"route", route_get, route_set},
    {"gre", nullptr, nullptr},
    {"services", nullptr, nullptr},
    {"vpn", nullptr, nullptr},
    {"ipsec", ipsec_get, ipsec_set},
    {"pptp", nullptr, nullptr},
    {"cert", nullptr, nullptr},
    {"serial", nullptr, nullptr},
    {"gpio", nullptr, nullptr},
    {"email", nullptr, nullptr},
    {"power", nullptr, nullptr},
    {"dnp3", nullptr, nullptr},
};

// Derived from the array, so it follows when an entry is added. It has to stay below the table,
// whose size comes from its initialiser.
std::size_t const page_group_count = sizeof page_groups / sizeof page_groups[0];

// Compares the whole name, case included, from the top down: "ipsec" gives the fourteenth entry,
// "IPSEC" or a null name gives null. The answer points into the static table, so the caller must
// not free it.
page_group const* find_page_group(char const* name) {
    for (auto const& g : page_groups)
        if (name && std::strcmp(g.name, name) == 0)
            return &g;
    return nullptr;
}

}  // namespace qv::zel::web
