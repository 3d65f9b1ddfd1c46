/*
 * Answers web requests that read or change the default routes, the three route lists and the
 * shaping of the WAN links. The two handlers at the end pick the target by argv[1]; templates do
 * the work common to the lists and hand a keyword they do not know to the get_own or set_own
 * overload of the entry type. Entries are used under their list's mutex, default routes under the
 * router's. Changes stay in memory: no route or shaping command is run from here.
 */
#include "qv/zel/router/web_handlers.h"

#include <cstdlib>
#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

#include "qv/zel/arena.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/web/firewall_match.h"

namespace qv::zel::router {

namespace {

constexpr int decimal = 10;
// Arguments before a list's keyword, its index and its value.
constexpr int keyword_at = 2;
constexpr int index_at = 3;
constexpr int value_at = 4;
constexpr int default_value_count = 3;   // enabled, interface, gateway
constexpr char const* access_denied = "Access denied";

// Text that does not start with a number reads as 0, so on("yes") is false, while on("2") is true.
int number(char const* text) { return static_cast<int>(std::strtoul(text, nullptr, decimal)); }
bool on(char const* text) { return number(text) != 0; }

void answer(lum::web::request& r, int code) { r.set_result(code); }
void answer(lum::web::request& r, std::string const& text) { r.set_result(text, true); }

lum::tcpip::address address_of(char const* text) {
    lum::tcpip::address a;
    a.set_address(text);
    return a;
}

// The "gateway" and "gateway-edit" answers of a route through an
// interface or (NONE) a gateway.
std::string gateway_text(arena& a, int id, lum::tcpip::address const& gateway, bool edit) {
    // With NONE the address itself is shown, for display and for editing alike.
    if (id == interface::NONE)
        return gateway.get_address_str();
    // A route through an interface has no address to edit, so the edit field is left empty where
    // the display shows "Auto (name)".
    if (edit)
        return std::string();
    auto& registry = a.interface_registry;
    // Held until the display name has been copied into the answer. An id the registry does not
    // know gives "UNK".
    lum::os::mutex_guard g(registry.mutex());
    interface::data const* e = registry.find_interface(id);
    return e ? "Auto (" + e->display_name + ")" : std::string("UNK");
}

// ---- the keywords of one entry, per list; false: not a keyword there

bool get_own(static_route& e, std::string_view k, lum::web::request& r, arena& a) {
    // The type of the argument picks the overload of answer: the metric goes out as a result code,
    // the interface id as text.
    if (k == "target")
        answer(r, e.target.get_address_str());
    else if (k == "netmask")
        answer(r, e.netmask.get_address_str());
    else if (k == "metric")
        answer(r, e.metric);
    else if (k == "iface")
        answer(r, std::to_string(e.interface));
    else if (k == "gateway" || k == "gateway-edit")
        answer(r, gateway_text(a, e.interface, e.gateway, k == "gateway-edit"));
    else
        return false;
    return true;
}

bool get_own(policy_route& e, std::string_view k, lum::web::request& r, arena& a) {
    if (k == "chain")
        answer(r, e.chain);
    else if (k == "iface")
        answer(r, std::to_string(e.interface));
    else if (k == "gateway" || k == "gateway-edit")
        answer(r, gateway_text(a, e.interface, e.gateway, k == "gateway-edit"));
    else
        return false;
    return true;
}

bool get_own(qos_route& e, std::string_view k, lum::web::request& r, arena&) {
    if (k != "queue")
        return false;
    answer(r, std::to_string(e.queue));
    return true;
}

// Keywords with a value (argv[4], there by now).
bool set_own(static_route& e, std::string_view k, char const* v) {
    // Values are stored as given, apart from a negative metric, which becomes 0. The target is
    // masked and the fields are checked only when "validate" is sent, so a client can set them in
    // any order.
    if (k == "target")
        e.target.set_address(v);
    else if (k == "netmask")
        e.netmask.set_address(v);
    else if (k == "metric")
        e.metric = std::max(0, std::atoi(v));
    else if (k == "iface")
        e.interface = number(v);
    else if (k == "gateway")
        e.gateway.set_address(v);
    else
        return false;
    return true;
}

// The chain is not checked here; validate reports an unknown one as code 1.
bool set_own(policy_route& e, std::string_view k, char const* v) {
    if (k == "chain")
        e.chain = number(v);
    else if (k == "iface")
        e.interface = number(v);
    else if (k == "gateway")
        e.gateway.set_address(v);
    else
        return false;
    return true;
}

bool set_own(qos_route& e, std::string_view k, char const* v) {
    if (k != "queue")
        return false;
    e.queue = number(v);
    return true;
}

template <typename Entry>
constexpr bool has_match = !std::is_same_v<Entry, static_route>;

template <typename Entry>
int unknown_get() {
    // The static list answers an unknown keyword with the set code even when reading; the other
    // two lists use the get code.
    return std::is_same_v<Entry, static_route> ? web_unknown_set : web_unknown_get;
}

// ---- one list

template <typename Entry>
void get_list(config_vector<Entry>& list, lum::web::request& r, int argc, char const** argv, arena& a) {
    // "size", "valid-count" and "add" concern the whole list, so they are handled before an index
    // is asked for.
    std::string_view const k(argv[keyword_at]);
    if (k == "size")
        return answer(r, list.size());
    // For QoS routes this is the size of the whole list, not the number of valid entries.
    if (k == "valid-count")
        return answer(r, std::is_same_v<Entry, qos_route> ? list.size() : list.valid());
    if (k == "add") {
        // it changes the list, so it needs what a change needs
        if (!r.access_allowed(lum::acl::perm_write))
            return answer(r, std::string(access_denied));
        // The answer is the index of the new entry, which the client needs for the set requests
        // that fill it; a full list gives web_no_entry.
        int const at = list.add();
        return answer(r, at == config_vector<Entry>::no_room ? web_no_entry : at);
    }
    if (argc <= index_at)
        return answer(r, web_too_few);
    // Held until the function returns, because e points into the list.
    lum::os::mutex_guard g(list.mutex());
    Entry* e = list[number(argv[index_at])];
    if (!e)
        return answer(r, web_no_entry);
    if (k == "valid")
        return answer(r, e->valid ? 1 : 0);
    if (k == "enabled")
        return answer(r, e->enabled ? 1 : 0);
    // A static route has no match member, so this branch must be left out at compile time; a plain
    // if would not compile for that list.
    if constexpr (has_match<Entry>) {
        // The match handler gets only what follows the index: with argc 6 it receives 2 arguments,
        // starting at argv[4].
        if (k == "match")
            return (void)web::firewall_match_get_handler(e->match, r, argc - value_at, argv + value_at);
    }
    if (!get_own(*e, k, r, a))
        answer(r, unknown_get<Entry>());
}

// argv[3] is read without a check, so the caller must have made sure of four arguments, as
// WebSetHandler does.
template <typename Entry>
void set_list(config_vector<Entry>& list, lum::web::request& r, int argc, char const** argv) {
    std::string_view const k(argv[keyword_at]);
    bool const with_value = argc > value_at;
    // Handled before the list's mutex is taken and before the entry is looked up. The second
    // number goes through atoi, so it may be negative.
    if (k == "move") {
        if (!with_value)
            return answer(r, web_too_few);
        list.move(number(argv[index_at]), std::atoi(argv[value_at]));
        return answer(r, web_done);
    }
    lum::os::mutex_guard g(list.mutex());
    Entry* e = list[number(argv[index_at])];
    if (!e)
        return answer(r, web_no_entry);
    if (k == "delete") {
        // Only the flag is cleared; the entry keeps its place here, so the indexes a client holds
        // for other entries do not shift.
        e->valid = false;
        return answer(r, web_done);
    }
    // The client gets the fault code of the entry's own validate, 0 for none; the call also sets
    // valid and may adjust the fields.
    if (k == "validate")
        return answer(r, e->validate());
    if (k == "rollback") {
        // Reads the stored record over the fields, which undoes edits that have not been stored
        // yet.
        e->update();
        return answer(r, web_done);
    }
    if constexpr (has_match<Entry>) {
        if (k == "match")
            return (void)web::firewall_match_set_handler(e->match, r, argc - value_at, argv + value_at);
    }
    // Checked only now, because "delete", "validate" and "rollback" take no value. From here on
    // argv[4] exists, as set_own requires.
    if (!with_value)
        return answer(r, web_too_few);
    if (k == "enabled")
        e->enabled = on(argv[value_at]);
    else if (!set_own(*e, k, argv[value_at]))
        return answer(r, web_unknown_set);
    answer(r, web_done);
}

// ---- the shaping of one link: "enable" and "rate" with an interface id

bool qos_link(data& d, bool set, lum::web::request& r, int argc, char const** argv) {
    // Returns false when the keyword is not about shaping, and the caller then treats the request
    // as one for the QoS list. True means that an answer has been given, be it an error.
    std::string_view const k(argv[keyword_at]);
    if (k != "enable" && k != "rate")
        return false;
    // Reading needs the interface id in argv[3]; setting needs a value in argv[4] as well.
    if (argc <= (set ? value_at : index_at)) {
        answer(r, web_too_few);
        return true;
    }
    // The mutex of the QoS list also guards the shaping settings, and c points into them until the
    // function returns.
    lum::os::mutex_guard g(d.qos_routes.mutex());
    qos_config* c = d.qos_for(number(argv[index_at]));
    if (set) {
        if (c && k == "enable")
            c->enabled = on(argv[value_at]);
        else if (c)
            c->rate = number(argv[value_at]);
        answer(r, web_done);
    } else if (!c) {
        answer(r, web_unknown_get);
    } else {
        answer(r, k == "enable" ? (c->enabled ? 1 : 0) : c->rate);
    }
    return true;
}

// The default route named by argv[2], or none.
DefaultRoute* default_route_of(manager& m, char const* index) {
    // Compared as unsigned long before the cast to int, so a large number cannot wrap round to a
    // usable index. "0" and "1" name a route, "2" gives none.
    unsigned long const i = std::strtoul(index, nullptr, decimal);
    constexpr unsigned long backup = 1;
    return i <= backup ? &m.default_route(static_cast<int>(i)) : nullptr;
}

}  // namespace

// Returns true whatever the outcome; errors reach the client through the answer, not the return
// value.
int WebGetHandler(lum::web::request& r, int argc, char const** argv, arena& a) {
    if (argc <= keyword_at) {
        answer(r, web_too_few);
        return true;
    }
    std::string_view const list(argv[1]);
    auto& d = a.router.get_data();
    // Default routes have the index before the keyword, as in "default 1 iface", where the lists
    // have the keyword first, as in "static target 1".
    if (list == "default") {
        if (argc <= index_at) {
            answer(r, web_too_few);
            return true;
        }
        // Taken before the route is looked up and held while its fields are read, so that a set
        // request cannot change them halfway.
        lum::os::mutex_guard g(a.router.mutex());
        DefaultRoute* route = default_route_of(a.router, argv[keyword_at]);
        std::string_view const k(argv[index_at]);
        if (!route)
            answer(r, web_unknown_get);
        else if (k == "enable")
            answer(r, route->enabled ? 1 : 0);
        else if (k == "iface")
            answer(r, route->interface);
        else if (k == "nexthop")
            answer(r, route->gateway.is_valid_and_nonzero() ? route->gateway.get_address_str()
                                                             : std::string());
        else
            answer(r, web_unknown_get);
    } else if (list == "static") {
        get_list(d.static_routes, r, argc, argv, a);
    } else if (list == "policy") {
        get_list(d.policy_routes, r, argc, argv, a);
    } else if (list == "qos") {
        // Shaping and the QoS list share the name "qos", so the shaping keywords are tried first.
        if (!qos_link(d, false, r, argc, argv))
            get_list(d.qos_routes, r, argc, argv, a);
    } else {
        answer(r, web_unknown_get);
    }
    return true;
}

int WebSetHandler(lum::web::request& r, int argc, char const** argv, arena& a) {
    // At least four arguments are required for any set request, which is what lets set_list read
    // argv[3] at once.
    if (argc <= index_at) {
        answer(r, web_too_few);
        return true;
    }
    std::string_view const list(argv[1]);
    auto& d = a.router.get_data();
    if (list == "default") {
        // A default route is set as a whole: enabled, interface and gateway in argv[3] to argv[5],
        // so six arguments are needed. A client that wants to change one of them has to send all
        // three.
        if (argc < index_at + default_value_count) {
            answer(r, web_too_few);
            return true;
        }
        lum::os::mutex_guard g(a.router.mutex());
        DefaultRoute* route = default_route_of(a.router, argv[keyword_at]);
        if (!route) {
            answer(r, web_unknown_get);
            return true;
        }
        // All three fields change under one lock, so a reader does not see the new interface with
        // the old gateway.
        route->Configure(on(argv[index_at]), number(argv[index_at + 1]),
                         address_of(argv[index_at + 2]));
        answer(r, web_done);
    } else if (list == "static") {
        set_list(d.static_routes, r, argc, argv);
    } else if (list == "policy") {
        set_list(d.policy_routes, r, argc, argv);
    } else if (list == "qos") {
        // As when reading, "enable" and "rate" go to the link's shaping and other keywords to the
        // list. "enabled" with a d is a list keyword and switches a single QoS route.
        if (!qos_link(d, true, r, argc, argv))
            set_list(d.qos_routes, r, argc, argv);
    } else {
        answer(r, web_unknown_set);
    }
    return true;
}

}  // namespace qv::zel::router
