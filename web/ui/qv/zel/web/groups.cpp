// The table of page groups, in the dispatch order of both functions.  A
// group whose entry has no handler answers "-1", as an unknown group does.
#include "qv/zel/web/groups.h"

#include <cstring>

#include "qv/zel/arena.h"
#include "qv/zel/ipsec/web_handlers.h"
#include "qv/zel/router/web_handlers.h"
#include "qv/zel/security/radius_page.h"
#include "qv/zel/time/TimeController.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/vpn/manager.h"
#include "qv/zel/web/cert_page.h"
#include "qv/zel/web/dnp3_page.h"
#include "qv/zel/web/dsl_page.h"
#include "qv/zel/web/email_page.h"
#include "qv/zel/web/firewall_page.h"
#include "qv/zel/web/gpio_page.h"
#include "qv/zel/web/gre_page.h"
#include "qv/zel/web/iface_page.h"
#include "qv/zel/web/power_page.h"
#include "qv/zel/web/pptp_page.h"
#include "qv/zel/web/serial_page.h"
#include "qv/zel/web/service.h"
#include "qv/zel/web/services_page.h"
#include "qv/zel/web/vpn_page.h"

namespace qv::zel::web {

namespace {

// The security handlers work on the arena's radius member and not on the arena. These wrappers
// pick it out and give both handlers the signature the table needs.
bool sec_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return security::sec_get_handler(web.get_arena().radius, r, argc, argv);
}

bool sec_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return security::sec_set_handler(web.get_arena().radius, r, argc, argv);
}

// This group and the backup, wls-3g and alarms groups are member functions of the web service. A
// wrapper is needed since the table holds plain function pointers, which cannot point to members.
bool internal_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.internal_get_handler(r, argc, argv);
}
bool internal_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.internal_set_handler(r, argc, argv);
}
bool backup_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.backup_handler(r, argc, argv);
}
bool wls_3g_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.wls_3g_get_handler(r, argc, argv);
}
bool wls_3g_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.wls_3g_set_handler(r, argc, argv);
}
bool alarms_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return web.alarms_get_handler(r, argc, argv);
}
// The time page's handlers take the list without the group name.
bool time_get(service& web, lum::web::request& r, int argc, char const** argv) {
    // Dropping the group moves each index down by one: with "time-controller" and an item, argc 2
    // becomes 1 and the item is the handler's argv[0]. The caller must therefore pass at least the
    // group name.
    return time::WebGetHandler(r, argc - 1, argv + 1, web.get_arena());
}
bool time_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return time::WebSetHandler(r, argc - 1, argv + 1, web.get_arena());
}

bool route_get(service& web, lum::web::request& r, int argc, char const** argv) {
    // The router's handlers do not return a bool, so their result is compared with 0. They also
    // take the request first and the arena last.
    return router::WebGetHandler(r, argc, argv, web.get_arena()) != 0;
}
bool route_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return router::WebSetHandler(r, argc, argv, web.get_arena()) != 0;
}

// A group handler that works on the arena.
template <bool (*handler)(arena&, lum::web::request&, int, char const**)>
bool on_arena(service& web, lum::web::request& r, int argc, char const** argv) {
    // The handler is a template argument, so each group on the arena gets its own plain function
    // for the table and needs no wrapper written by hand.
    return handler(web.get_arena(), r, argc, argv);
}

bool dsl_get(service& web, lum::web::request& r, int argc, char const** argv) {
    // Passes the bare pointer, which is null when the arena holds no DSL manager, so that case is
    // for the handler to answer. Ownership stays with the arena. The get also receives the
    // service's uptime clock, which the set does not.
    return dsl_get_handler(web.get_arena().dsl.get(), r, argc, argv, web.uptime_clock());
}
bool dsl_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return dsl_set_handler(web.get_arena().dsl.get(), r, argc, argv);
}

// As with DSL, the VPN and PPTP handlers get a pointer that may be null, and nothing is
// dereferenced here.
bool vpn_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return vpn_get_handler(web.get_arena().ssl_vpn.get(), r, argc, argv);
}
bool vpn_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return vpn_set_handler(web.get_arena().ssl_vpn.get(), r, argc, argv);
}
bool pptp_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return pptp_get_handler(web.get_arena().pptp_l2tp.get(), r, argc, argv);
}
bool pptp_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return pptp_set_handler(web.get_arena().pptp_l2tp.get(), r, argc, argv);
}

// The same argument order as the router's handlers, but the result is already a bool.
bool ipsec_get(service& web, lum::web::request& r, int argc, char const** argv) {
    return ipsec::WebGetHandler(r, argc, argv, web.get_arena());
}
bool ipsec_set(service& web, lum::web::request& r, int argc, char const** argv) {
    return ipsec::WebSetHandler(r, argc, argv, web.get_arena());
}

}  // namespace

// Each row gives the name, the get handler and the set handler. The lookup stops at the first
// equal name, so a second row with the same name would never be reached. A handler can be null, so
// whoever calls through a row must test it first.
page_group const page_groups[] = {
    {"internal", internal_get, internal_set},
    {"backup", backup_get, nullptr},         // read only
    {"sec", sec_get, sec_set},
    {"iface", on_arena<iface_get_handler>, on_arena<iface_set_handler>},
    {"wls-3g", wls_3g_get, wls_3g_set},
    {"dsl", dsl_get, dsl_set},
    {"alarms", alarms_get, nullptr},         // read only
    {"time-controller", time_get, time_set},
    {"firewall", on_arena<firewall_get_handler>, on_arena<firewall_set_handler>},
    {"route", route_get, route_set},
    {"gre", on_arena<gre_get_handler>, on_arena<gre_set_handler>},
    {"services", on_arena<services_get_handler>, on_arena<services_set_handler>},
    {"vpn", vpn_get, vpn_set},
    {"ipsec", ipsec_get, ipsec_set},
    {"pptp", pptp_get, pptp_set},
    {"cert", on_arena<cert_get_handler>, on_arena<cert_set_handler>},
    {"serial", on_arena<serial_get_handler>, on_arena<serial_set_handler>},
    {"gpio", on_arena<gpio_get_handler>, on_arena<gpio_set_handler>},
    {"email", on_arena<email_get_handler>, on_arena<email_set_handler>},
    {"power", on_arena<power_get_handler>, on_arena<power_set_handler>},
    {"dnp3", on_arena<dnp3_get_handler>, on_arena<dnp3_set_handler>},
};

// Computed here, where the array's full size is known, so adding a row needs no second change.
std::size_t const page_group_count = sizeof page_groups / sizeof page_groups[0];

// The whole name must match, case included: "VPN" does not find "vpn". A null name is tested
// before strcmp, which must not be given one, and so finds nothing. The returned row belongs to
// the static table, stays valid while the program runs and is not the caller's to free.
page_group const* find_page_group(char const* name) {
    for (auto const& g : page_groups)
        if (name && std::strcmp(g.name, name) == 0)
            return &g;
    return nullptr;
}

}  // namespace qv::zel::web
