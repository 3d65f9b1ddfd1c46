// The router's life cycle, the default routes and the static routes.
#include "qv/zel/router/manager.h"

#include <iostream>

#include "qv/zel/arena.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/router/route_table.h"

namespace qv::zel::router {

using firewall::format_text;

namespace {

constexpr unsigned long no_limit = 0;
constexpr bool same_group = false;
constexpr int lower_device_metric = 5;   // a static route's extra metric there
constexpr unsigned long host_mask = 0xffffffffUL;
constexpr int any_metric = 0;   // what a route delete's metric 0 means
constexpr char const* flush_cache = "/bin/ip route flush cache";

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }
std::string text(lum::tcpip::address const& a) { return a.get_address_str(); }

// Walks a list under its lock from the first entry up to the first that is
// already invalid; `fails` says whether an entry loses its valid flag.
template <typename List, typename Fails>
bool invalidate(List& list, Fails fails) {
    // Held while the predicate runs, so whatever the predicate locks comes after the list's lock.
    lum::os::mutex_guard g(list.mutex());
    bool changed = false;
    for (int i = 0; i < list.size() && list[i]->valid; ++i)
        if (fails(*list[i])) {
            list[i]->valid = false;
            changed = true;
        }
    return changed;
}

// Whether the kernel's route is the wanted one, judged by what a line of
// the table can tell: a device-only route by its device (the line has no
// gateway), a route wanted through a gateway alone by that gateway (the
// line always names a device), any other by all three.
bool same_default(current_default const& is, wanted_default const& want) {
    if (want.device_only)
        return is.device_only && is.device == want.device;
    // A device-only line has no gateway to compare, so it cannot stand for a route wanted through
    // one.
    if (is.device_only || is.gateway.get_host_address() != want.gateway.get_host_address())
        return false;
    return want.device.empty() || is.device == want.device;
}

// The part of a static route's add or delete command after the verb: a
// host route for the all-ones netmask, else a network route; the gateway
// when usable, the device when there is one.
std::string route_text(lum::tcpip::address const& target, lum::tcpip::address const& netmask,
                       lum::tcpip::address const& gateway, std::string const& device, int metric) {
    // Add and delete both build their text here, so a delete given the same values names exactly
    // the route that was added.
    std::string out = netmask.get_host_address() == host_mask
                          ? "-host " + text(target)
                          : "-net " + text(target) + " netmask " + text(netmask);
    if (usable(gateway))
        out += " gw " + text(gateway);
    if (!device.empty())
        out += " dev " + device;
    return out + format_text(" metric %d", metric);
}

}  // namespace

// These are the settings before any record is read: the primary enabled on the built-in interface,
// the backup disabled on the LAN.
manager::manager(arena& a)
    : arena_(a), primary_(a.config, 0, true, builtin_primary_interface(a.factory.product_code)),
      backup_(a.config, 1, false, interface::LAN), data_(a.config) {}

manager::~manager() = default;

void manager::setup_interfaces() { data_.setup_interfaces(arena_.interface_registry); }

void manager::update(bool second_pass) {
    primary_.Update(arena_.factory);
    backup_.Update(arena_.factory);
    data_.update(second_pass);
}

// Validation comes first, so that a default route moved to another interface is finalised with its
// new id. It takes the same lock again, which works because the mutex is recursive.
void manager::finalise() {
    lum::os::mutex_guard g(lock_);
    validate_interfaces();
    primary_.Finalise();
    backup_.Finalise();
    data_.finalise();
}

void manager::import() { data_.import(); }

void manager::run(std::string const& command) {
    commands_.start(command.c_str(), no_limit, same_group);
}

// The lock is held over the whole pass and taken again by the steps. The flush comes last, so that
// cached lookups made before or during the changes do not outlive them.
void manager::execute_routes() {
    lum::os::mutex_guard g(lock_);
    execute_default_route();
    execute_static_routes();
    execute_policy_routes();
    execute_qos_routes();
    run(flush_cache);
}

bool manager::validate_interfaces() {
    lum::os::mutex_guard g(lock_);
    auto& registry = arena_.interface_registry;
    bool changed = primary_.ValidateInterface(arena_);
    // The call stands to the left of the ||, so it runs even when the primary has already changed.
    // The invalidations below follow the same pattern; the other way round, one change would skip
    // the remaining checks.
    changed = backup_.ValidateInterface(arena_) || changed;
    auto rejects = [&registry](int id) { return !registry.validate_interface(id); };
    // Only an interface the match really names is checked; a match without one is not rejected on
    // that account.
    auto match_rejects = [&](firewall::packet_match const& m) {
        return (m.has(firewall::MATCH_INPUT_INTERFACE) && rejects(m.input_interface)) ||
               (m.has(firewall::MATCH_OUTPUT_INTERFACE) && rejects(m.output_interface));
    };
    changed = invalidate(data_.static_routes,
                         [&](static_route const& r) { return rejects(r.interface); }) ||
              changed;
    changed = invalidate(data_.policy_routes,
                         [&](policy_route const& r) {
                             return rejects(r.interface) || match_rejects(r.match);
                         }) ||
              changed;
    changed = invalidate(data_.qos_routes,
                         [&](qos_route const& r) { return match_rejects(r.match); }) ||
              changed;
    return changed;
}

// The entry is read under the registry's lock and the result holds copies, so the caller needs no
// lock to use it. An unknown id gives the same empty result as a way that is down.
device_route manager::route_by_device(int id, bool lower) {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard g(registry.mutex());
    device_route way;
    interface::data const* e = registry.find_interface(id);
    if (!e)
        return way;
    if (lower) {
        // The lower device has a state and gateway of its own, so this way can be open while the
        // entry itself is down. It needs a usable gateway; there is no device-only form here.
        if (!e->lower_device_name.empty() && e->lower_state == interface::UP &&
            usable(e->lower_gateway)) {
            way.device = e->lower_device_name;
            way.gateway = e->lower_gateway;
        }
    } else if (e->state == interface::UP) {
        // An entry routed by device needs no gateway. Any other entry that is up but has no usable
        // gateway yet yields nothing, and so gets no route.
        if (e->route_by_device) {
            way.device = e->device_name;
            way.device_only = true;
        } else if (usable(e->live_gateway)) {
            way.device = e->device_name;
            way.gateway = e->live_gateway;
        }
    }
    return way;
}

// ---- default routes

bool DefaultRoute::ValidateInterface(arena& a) {
    auto& registry = a.interface_registry;
    lum::os::mutex_guard g(registry.mutex());
    // A disabled route keeps its interface even if that no longer validates.
    if (!enabled || registry.validate_interface(interface))
        return false;
    // Ends at the first null member, which means no active WAN interface was found; the route then
    // keeps the id it has. The registry's lock is held throughout, so the entry stays valid until
    // its id and name are read.
    for (int n = 0;; ++n) {
        interface::data const* e = registry.get_class_member(interface::interface_class::wan, n);
        if (!e)
            return false;
        if (!e->active)
            continue;
        // Changes the id in memory only; the record is not touched here.
        interface = e->id;
        std::cout << "ROUTER: warning: changing default route to " << e->display_name << std::endl;
        return true;
    }
}

wanted_default DefaultRoute::wanted(arena& a, bool lower) {
    wanted_default w;
    if (!enabled)
        return w;
    // With no interface the configured gateway stands alone and takes the link metric. There is no
    // lower device, so nothing is wanted at the second metric.
    if (interface == interface::NONE) {
        if (!lower)
            w.gateway = gateway;
        return w;
    }
    device_route const way = a.router.route_by_device(interface, lower);
    w.device = way.device;
    w.device_only = way.device_only;
    w.gateway = way.gateway;
    return w;
}

void DefaultRoute::Execute(arena& a, process& commands) {
    auto run = [&commands](std::string const& c) { commands.start(c.c_str(), no_limit, same_group); };
    // Handles the two metrics independently: the backup, index 1, works on 2 for its link and 3
    // for its lower device.
    for (bool const lower : {false, true}) {
        int const metric = link_metric() + (lower ? 1 : 0);
        wanted_default const want = wanted(a, lower);
        std::string table;
        // Stays empty both when the table cannot be read and when it shows no default at this
        // metric; readable tells the two apart.
        std::optional<current_default> is;
        bool const readable = a.interface_registry.get_probe().table("route", table);
        if (readable)
            is = find_default_route(table, metric);
        // An empty want never counts as a match, so a route the kernel still holds goes on to the
        // delete when nothing is wanted.
        bool const none_wanted = want.device.empty() && !usable(want.gateway);
        if (is && !none_wanted && same_default(*is, want))
            continue;
        // A delete at metric 0 names no metric to the kernel and takes the
        // first default route of any metric (the backup's): only when the
        // table shows one at 0.
        if (metric != any_metric || is || !readable)
            run(format_text("route del default metric %d", metric));
        // The old route is deleted before this add, so a changed gateway or device does not leave
        // two defaults at one metric. If nothing is wanted, neither branch runs and the metric
        // stays empty.
        if (want.device_only)
            run(format_text("route add default dev %s metric %d", want.device.c_str(), metric));
        else if (usable(want.gateway))
            run(format_text("route add default gw %s%s%s metric %d", text(want.gateway).c_str(),
                            want.device.empty() ? "" : " dev ", want.device.c_str(), metric));
    }
}

// The two routes do not disturb each other: the primary works on metrics 0 and 1, the backup on 2
// and 3.
void manager::execute_default_route() {
    lum::os::mutex_guard g(lock_);
    primary_.Execute(arena_, commands_);
    backup_.Execute(arena_, commands_);
}

// ---- static routes

void manager::install_static(static_route const& r, device_route const& way, int metric) {
    // Runs on every pass, even for a route already in the bookkeeping, so that one the kernel
    // dropped in the meantime, as it does when a device goes down, comes back.
    run("/sbin/route add " + route_text(r.target, r.netmask, way.gateway, way.device, metric));
    // All five values must agree. If the gateway has changed, a new record is added and the old
    // one stays unmarked, which leads to its removal at the end of the pass.
    for (auto& i : installed_)
        if (i.target == r.target && i.netmask == r.netmask && i.gateway == way.gateway &&
            i.device == way.device && i.metric == metric) {
            i.used = true;
            return;
        }
    installed_.push_back({true, r.target, r.netmask, way.gateway, way.device, metric});
}

// Works from the values recorded at installation, since the interface's live gateway or device may
// have changed since then.
void manager::remove_static(static_route_data const& r) {
    run("/sbin/route del " + route_text(r.target, r.netmask, r.gateway, r.device, r.metric));
}

void manager::execute_static_routes() {
    lum::os::mutex_guard g(lock_);
    auto& list = data_.static_routes;
    lum::os::mutex_guard l(list.mutex());
    // Mark and sweep: the marks are cleared here, install_static sets them again for what is still
    // wanted, and the last loop deletes the rest.
    for (auto& i : installed_)
        i.used = false;
    for (int n = 0; n < list.size(); ++n) {
        static_route const& r = *list[n];
        // A skipped route is not marked, so disabling or invalidating it takes its kernel routes
        // away in this same pass.
        if (!r.valid || !r.enabled)
            continue;
        // Without an interface there is only the stored gateway, and the command names no device.
        // Without a usable gateway nothing is installed.
        if (r.interface == interface::NONE) {
            device_route way;
            way.gateway = r.gateway;
            if (usable(way.gateway))
                install_static(r, way, r.metric);
            continue;
        }
        // Both ways are installed if both are up: a route with metric 1 gets 1 through its own
        // device and 6 through the lower one, so the kernel prefers the first.
        for (bool const lower : {false, true}) {
            device_route const way = route_by_device(r.interface, lower);
            if (!way.device.empty() || usable(way.gateway))
                install_static(r, way, r.metric + (lower ? lower_device_metric : 0));
        }
    }
    // Removal follows the adds, so a replacement is requested before the old route goes. The erase
    // returns the next position, which is why only the kept case advances the iterator.
    for (auto i = installed_.begin(); i != installed_.end();) {
        if (i->used) {
            ++i;
            continue;
        }
        remove_static(*i);
        i = installed_.erase(i);
    }
}

}  // namespace qv::zel::router
