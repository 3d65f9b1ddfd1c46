/*
 * Reads and changes the GRE tunnels for the web pages. A get finds its row in a table; for a
 * tunnel's field the row's function, on_tunnel, locks the manager, resolves the tunnel and calls a
 * small function that sets the result. A set goes either to add, which builds a new tunnel from
 * seven values, or to tunnel_operation, which keeps the manager's lock from the lookup until the
 * change is done. Tunnel pointers come from tunnel_named and are used under that lock alone.
 */
#include "qv/zel/web/gre_page.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/arena.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

namespace {

using Gre::GreTunnel;
using lum::web::request;

// The two directions order their arguments differently: a get is "gre", "ttl", "2", a set is
// "gre", "2", "ttl", "64". Hence the separate index for the tunnel in each.
constexpr int field_tunnel_arg = 2;   // get: the item, then the tunnel
constexpr int field_arguments = field_tunnel_arg + 1;
constexpr int tunnel_arg = 1;         // set: the tunnel, its operation, its values
constexpr int operation_arg = 2;
constexpr int value_arg = 3;
constexpr int single_setting_arguments = value_arg + 1;
constexpr int add_values_arg = 2;     // label, enabled, local, remote, address, netmask, peer
constexpr int tunnel_values = 7;
// "add" takes 2 + 7 = 9 arguments. "change" takes 3 + 7 = 10, as the tunnel and the operation both
// come before the values.
constexpr int add_arguments = add_values_arg + tunnel_values;
constexpr int change_arguments = value_arg + tunnel_values;


int decimal(char const* text) {
    long const n = std::strtol(text, nullptr, 10);
    // Limits the number before the cast, so that "3000000000" gives 2147483647 where long has 64
    // bits instead of wrapping to a negative value. Text without leading digits gives 0.
    constexpr long most = 0x7fffffffL;
    return static_cast<int>(n < -most ? -most : n > most ? most : n);
}

// The tunnel a text of digits names, or none.  Hold the manager's lock
// while using it.
GreTunnel* tunnel_named(Gre::GreManager& gre, char const* text) {
    // Two digits at most keep atoi far from overflow. An empty text, a sign or a letter names no
    // tunnel; "03" names the same one as "3", and a number such as 99 is left to the manager to
    // resolve.
    if (!*text || std::strlen(text) > 2)
        return nullptr;
    for (char const* c = text; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return nullptr;
    return gre.Tunnel(std::atoi(text));
}

// ---------------------------------------------------------------- get

void ip(request& r, lum::tcpip::address const& a) { r.set_result(tidy_ip(a), true); }

// on_tunnel calls these field functions with the manager's lock held and a tunnel that exists, so
// they neither lock nor test anything themselves.
void enabled(GreTunnel& t, request& r) { r.set_result(t.enabled ? 1 : 0); }
void debug(GreTunnel& t, request& r) { r.set_result(t.debug ? 1 : 0); }
void label(GreTunnel& t, request& r) { r.set_result(t.label, true); }
void local_ip(GreTunnel& t, request& r) { ip(r, t.tunnelLocalIp); }
void remote_ip(GreTunnel& t, request& r) { ip(r, t.tunnelRemoteIp); }
void interface_address(GreTunnel& t, request& r) { ip(r, t.interfaceAddress); }
void interface_netmask(GreTunnel& t, request& r) { r.set_result(t.interfaceNetmask); }
void peer_ip(GreTunnel& t, request& r) { ip(r, t.interfacePeerIp); }
void ttl(GreTunnel& t, request& r) { r.set_result(t.ttl); }
void idle(GreTunnel& t, request& r) { r.set_result(t.keepaliveMaxIdleSecond); }
void retry(GreTunnel& t, request& r) { r.set_result(t.keepaliveRetry); }
void service_state(GreTunnel& t, request& r) { r.set_result(t.ServiceState()); }
// Reaching this function already proves that the tunnel exists. For a missing one on_tunnel
// answers gre_no_tunnel, so a page should compare with 1 and not test for nonzero.
void configured(GreTunnel&, request& r) { r.set_result(1); }

// The counter is picked by a pointer to member in the row, so one function serves the six
// keep-alive items.
template <Statistics::TimestampCounter Gre::KeepaliveStatistics::*counter>
void keepalive_count(GreTunnel& t, request& r) {
    r.set_result((t.CopyStats().*counter).ReportStr(true), false);
}

template <void (*field)(GreTunnel& t, request& r)>
bool on_tunnel(Gre::GreManager& gre, request& r, int, char const** argv) {
    // Taken before the lookup and held until the field is read. A "delete" from another request
    // takes the same lock, so it cannot remove the tunnel in between.
    lum::os::mutex_guard held(gre.mutex());
    GreTunnel* t = tunnel_named(gre, argv[field_tunnel_arg]);
    if (!t)
        return answer(r, gre_no_tunnel);
    field(*t, r);
    return true;
}

template <void (*field)(GreTunnel& t, request& r)>
constexpr item_row<Gre::GreManager> field_row(char const* name) {
    // Exactly three arguments: the group, the item and the tunnel.
    return {name, field_arguments, on_tunnel<field>, item_count::exactly};
}

bool size_get(Gre::GreManager& gre, request& r, int, char const**) {
    return answer(r, gre.TunnelCount());
}
bool max_get(Gre::GreManager&, request& r, int, char const**) {
    return answer(r, Gre::tunnel_limit);
}

using stats = Gre::KeepaliveStatistics;

item_row<Gre::GreManager> const gre_get_items[] = {
    {"size", group_and_item, size_get},
    {"max", group_and_item, max_get},
    field_row<enabled>("enabled"),
    field_row<debug>("debug"),
    field_row<label>("label"),
    field_row<local_ip>("tunnelLocalIp"),
    field_row<remote_ip>("tunnelRemoteIp"),
    field_row<interface_address>("interfaceAddress"),
    field_row<interface_netmask>("interfaceNetmask"),
    field_row<peer_ip>("interfacePeerIp"),
    field_row<ttl>("ttl"),
    field_row<idle>("keepaliveMaxIdleSecond"),
    field_row<retry>("keepaliveRetry"),
    field_row<keepalive_count<&stats::replies>>("kaReplies"),
    field_row<keepalive_count<&stats::packetsReceived>>("kaPacketsReceived"),
    field_row<keepalive_count<&stats::badPacketsReceived>>("kaBadPacketsReceived"),
    field_row<keepalive_count<&stats::sent>>("kaSent"),
    field_row<keepalive_count<&stats::repliesSent>>("kaRepliesSent"),
    field_row<keepalive_count<&stats::internalErrors>>("kaInternalErrors"),
    field_row<service_state>("service-state"),
    field_row<configured>("configured"),
};

// ---------------------------------------------------------------- set

// The seven values of "add" and "change", from values on.
struct tunnel_settings {
    // settings_of fills these members by position, so their order must stay that of the values in
    // the request.
    std::string label;
    bool enabled;
    std::string local, remote, address;
    int netmask;
    std::string peer;
};

tunnel_settings settings_of(char const** values) {
    std::string label = values[0];
    trim_and_filter(label.data(), gre_label_limit, filter_name);
    // The filter shortened the label inside its buffer, but the string kept its old size. Building
    // a new one from c_str() stops at the terminator, so a 12-letter label cut to 10 does not
    // carry its old tail along.
    return {label.c_str(), decimal(values[1]) != 0, values[2], values[3], values[4],
            decimal(values[5]), values[6]};
}

bool add(Gre::GreManager& gre, request& r, int argc, char const** argv) {
    // Must come before settings_of, which reads up to argv[8] without looking at argc.
    if (!check_argc_equal(r, argc, argv, "gre add", add_arguments))
        return true;
    tunnel_settings const s = settings_of(argv + add_values_arg);
    return answer(r, gre.TunnelAdd(s.label, s.enabled, s.local, s.remote, s.address, s.netmask,
                                   s.peer));
}

// A tunnel's single settings, each with its value at argv[3].
struct single_setting {
    char const* name;
    void (*set)(GreTunnel& t, int value);
};

// Lambdas without captures convert to the plain function pointers of the rows. Each goes through
// the tunnel's own setter and not its field, and the two switches take any nonzero number as on.
single_setting const single_settings[] = {
    {"enabled", [](GreTunnel& t, int v) { t.Enabled(v != 0); }},
    {"ttl", [](GreTunnel& t, int v) { t.Ttl(v); }},
    {"keepaliveMaxIdleSecond", [](GreTunnel& t, int v) { t.KeepaliveMaxIdleSecond(v); }},
    {"keepaliveRetry", [](GreTunnel& t, int v) { t.KeepaliveRetry(v); }},
    {"debug", [](GreTunnel& t, int v) { t.Debug(v != 0); }},
};

bool tunnel_operation(Gre::GreManager& gre, request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "gre", operation_arg + 1))
        return true;
    lum::os::mutex_guard held(gre.mutex());
    GreTunnel* t = tunnel_named(gre, argv[tunnel_arg]);
    if (!t)
        return answer(r, gre_no_tunnel);
    char const* operation = argv[operation_arg];
    if (is(operation, "delete")) {
        // Runs with the manager's lock still held. Treat t as gone once this returns.
        gre.TunnelRemove(t->id);
        return answer(r, 0);
    }
    if (is(operation, "kaClear")) {
        t->ClearStats();
        return answer(r, 0);
    }
    if (is(operation, "change")) {
        // Checked here because "change" alone needs ten arguments; "delete" and "kaClear" above
        // read nothing past the operation and ignore extra ones.
        if (!check_argc_equal(r, argc, argv, "gre change", change_arguments))
            return true;
        tunnel_settings const s = settings_of(argv + value_arg);
        t->Setup(s.label, s.enabled, s.local, s.remote, s.address, s.netmask, s.peer);
        return answer(r, 0);
    }
    // The count is checked before the name, so an unknown operation with other than four arguments
    // is answered for its count and does not reach the unknown-item answer below.
    if (!check_argc_equal(r, argc, argv, "gre", single_setting_arguments))
        return true;
    for (auto const& s : single_settings) {
        if (is(s.name, operation)) {
            s.set(*t, decimal(argv[value_arg]));
            return answer(r, 0);
        }
    }
    return print_unknown_argv_argc(r, argc, argv, "gre");
}

}  // namespace

bool gre_get_handler(arena& a, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "gre", gre_get_items, a.gre, gre_unknown_field);
}

bool gre_set_handler(arena& a, request& r, int argc, char const** argv) {
    // Guards the read of argv[1] below.
    if (!check_argc_min(r, argc, argv, "gre", group_and_item))
        return true;
    // Comes first because "add" stands where other sets name their tunnel. The two cannot be
    // confused, as tunnel_named accepts digits alone.
    if (is(argv[1], "add"))
        return add(a.gre, r, argc, argv);
    return tunnel_operation(a.gre, r, argc, argv);
}

}  // namespace qv::zel::web
