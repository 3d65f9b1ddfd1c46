// The firewall's life cycle, interface references and protocol modules.
#include "qv/zel/firewall/manager.h"

#include "qv/zel/arena.h"
#include "qv/zel/firewall/conntrack_modules.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::firewall {

namespace {

constexpr char const* chains_script = "sh /etc/iptables-gw-once";
constexpr unsigned long no_limit = 0;
constexpr bool same_group = false;

// Walks a list under its lock from the first entry, up to the first that
// is already invalid; `check` marks an entry invalid and says whether it
// did.
template <typename List, typename Check>
bool invalidate(List& list, Check check) {
    // Held while check runs, which may ask the interface registry; that keeps the order of list
    // lock before registry lock.
    lum::os::mutex_guard g(list.mutex());
    bool changed = false;
    for (int i = 0; i < list.size(); ++i) {
        auto* entry = list[i];
        if (!entry->valid)
            break;
        if (!check(*entry))
            continue;
        // The check only answers; the marking happens here, under the list's lock.
        entry->valid = false;
        changed = true;
    }
    return changed;
}

}  // namespace

manager::manager(arena& a) : arena_(a), data_(a.config, a.interface_registry) {}

manager::~manager() = default;

void manager::setup_interfaces() {
    lan_ = arena_.interface_registry.find_interface(interface::LAN);
    data_.setup_interfaces(arena_.config);
}

void manager::register_service_access(service_access* access) {
    data_.register_service_access(access);
}

void manager::unregister_service_access(service_access* access) {
    data_.unregister_service_access(access);
}

void manager::update(bool second_pass) { data_.update(second_pass); }

void manager::import() {
    data_.port_forwards.import();
    data_.custom_filters.import();
    data_.mac_filters.import();
    data_.custom_nats.import();
}

void manager::start() {
    // Validation comes first so that the records written carry the new valid flags; with nothing
    // newly invalid, they are not rewritten.
    if (validate_interfaces())
        data_.finalise();
    setup_conntracks();
    {
        // The chains have to exist before the reload below empties and fills them. The braces
        // release the lock before that reload, as reloads are serialised by this same lock.
        lum::os::mutex_guard g(lock_);
        commands_.start(chains_script, no_limit, same_group);
    }
    execute_firewall_rules();
}

void manager::finalise() {
    // The result is not needed: the records are written on every save, changed or not.
    validate_interfaces();
    data_.finalise();
    setup_conntracks();
}

bool manager::validate_interfaces() {
    auto& registry = arena_.interface_registry;
    // An interface id counts only while its match bit is set, so a stale id behind a cleared bit
    // does no harm.
    auto fails = [&registry](packet_match const& m, int bit, int id) {
        return m.has(bit) && !registry.validate_interface(id);
    };
    bool changed = invalidate(data_.port_forwards, [&](port_forward const& e) {
        return fails(e.match, MATCH_INPUT_INTERFACE, e.match.input_interface);
    });
    // The |= calls invalidate() even when changed is already true; a short-circuiting || would
    // leave the later lists unchecked.
    changed |= invalidate(data_.custom_filters, [&](custom_filter const& e) {
        return fails(e.match, MATCH_INPUT_INTERFACE, e.match.input_interface) ||
               fails(e.match, MATCH_OUTPUT_INTERFACE, e.match.output_interface);
    });
    changed |= invalidate(data_.custom_nats, [&](custom_nat const& e) {
        // The target interface has no match bit, so its id is checked unconditionally.
        return !registry.validate_interface(e.target_interface) ||
               fails(e.match, MATCH_INPUT_INTERFACE, e.match.input_interface) ||
               fails(e.match, MATCH_OUTPUT_INTERFACE, e.match.output_interface);
    });
    return changed;
}

void manager::setup_conntracks() {
    // Covers loaded_, which is kept from one call to the next; conntrack_flags() takes the
    // settings lock inside it, in the documented order.
    lum::os::mutex_guard g(lock_);
    setup_conntrack_modules(data_.conntrack_flags(), dsl_module_present(), loaded_);
}

std::vector<std::string> manager::last_rules() {
    // The caller gets a copy, so a later reload cannot change the list while it is being read.
    lum::os::mutex_guard g(lock_);
    return rules_;
}

}  // namespace qv::zel::firewall
