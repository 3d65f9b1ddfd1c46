/*
 * Holds the firewall's settings between the stored records and the code that applies them.
 * setup_interfaces builds the interface pairs and packet filters from the registry; update then
 * reads the records into them, and finalise writes them back in the same order. One settings lock
 * guards the pairs, filters, flags and policy and is shared with the registered service accesses.
 * It is released around calls into the rule lists and around the services' setup, update and
 * finalise.
 */
#include "qv/zel/firewall/data.h"

#include <algorithm>

#include "qv/zel/firewall/lookup.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::firewall {

namespace {

constexpr int default_entries = 15;
constexpr char first_letter = 'a';
constexpr int most_letters = 26;

using interface::interface_class;

// Flags {1, 0, 1} become "a=1;b=0;c=1;". The position is the only link between a flag and its
// letter, and flags past the 26th are not written.
std::string flag_list(std::vector<bool> const& flags) {
    std::string text;
    int const letters = std::min(static_cast<int>(flags.size()), most_letters);
    for (int n = 0; n < letters; ++n)
        text += format_text("%c=%d;", first_letter + n, flags[static_cast<std::size_t>(n)] ? 1 : 0);
    return text;
}

// Letters from "a" by position; letters past the list are ignored.
void read_flag_list(char const* text, std::vector<bool>& flags) {
    for (auto const& s : read_settings(text)) {
        // 'c' gives 2. A key below 'a', such as 'A', gives a negative number, which the range test
        // drops along with letters past the end.
        int const n = s.key - first_letter;
        if (n >= 0 && n < static_cast<int>(flags.size()))
            flags[static_cast<std::size_t>(n)] = read_flag(s.value);
    }
}

}  // namespace

data::data(lum::configs::agent& agent, interface::manager& registry)
    : port_forwards(agent, "port-fwd-entries", default_entries),
      custom_filters(agent, "custom-filter-entries", default_entries),
      mac_filters(agent, "mac-filter-entries", default_entries),
      custom_nats(agent, "custom-nat-entries", default_entries),
      registry_(registry),
      napt_record_(agent, "fw-napt-conf", ""),
      block_record_(agent, "fw-block-conf", ""),
      conntrack_record_(agent, "fw-conntrack-conf", ""),
      mac_policy_record_(agent, "fw-mac-filter-policy-conf", "") {}

data::~data() = default;

void data::setup_interfaces(lum::configs::agent& agent) {
    std::vector<int> locals, wans;
    {
        // The ids are copied out so that the registry's lock is released before the settings lock
        // is taken.
        lum::os::mutex_guard held(registry_.mutex());
        for (auto const& [id, entry] : registry_.get_data()) {
            if (entry->cls == interface_class::local)
                locals.push_back(id);
            else if (entry->cls == interface_class::wan)
                wans.push_back(id);
        }
    }
    std::vector<service_access*> accesses;
    {
        lum::os::mutex_guard g(settings_lock_);
        pairs_.clear();
        // Two locals and two WANs give L1-W1, L1-W2, L2-W1, L2-W2, stored as letters a to d. The
        // order is therefore part of the record format. The pairs start with default flags, and
        // update must run to fill them.
        for (int local : locals)
            for (int wan : wans)
                pairs_.push_back({local, wan});
        filters_.clear();
        std::vector<int> ids = locals;
        ids.insert(ids.end(), wans.begin(), wans.end());
        // Filters by interface come first, in ascending id, then one for each of three classes.
        // Callers address them by this position.
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            filters_.push_back(std::make_unique<packet_filter>(agent, false, id, 0));
        for (auto cls : {interface_class::vpn, interface_class::serial_ppp, interface_class::gre})
            filters_.push_back(std::make_unique<packet_filter>(agent, true, 0, static_cast<int>(cls)));
        set_up_ = true;
        accesses = accesses_;
    }
    for (service_access* a : accesses)
        a->setup_interfaces(registry_);
}

void data::unregister_service_access(service_access* access) {
    lum::os::mutex_guard g(settings_lock_);
    accesses_.erase(std::remove(accesses_.begin(), accesses_.end(), access), accesses_.end());
}

// Adding the service and reading set_up_ happen under one lock. If setup_interfaces has already
// passed, the flag is true and the service is set up here; if not, setup_interfaces will find it
// in the list.
void data::register_service_access(service_access* access) {
    bool set_up = false;
    {
        lum::os::mutex_guard g(settings_lock_);
        access->share_lock(settings_lock_);
        accesses_.push_back(access);
        set_up = set_up_;
    }
    if (set_up)
        access->setup_interfaces(registry_);
}

// Starts from the present flags, so a letter absent from the record leaves its pair unchanged. The
// caller holds the settings lock, and the member pointer chooses between nat and block.
void data::read_pair_flags(lum::configs::element& record, bool interface_pair::*flag) {
    std::vector<bool> flags;
    for (auto const& p : pairs_)
        flags.push_back(p.*flag);
    read_flag_list(record.peek(), flags);
    for (std::size_t n = 0; n < pairs_.size(); ++n)
        pairs_[n].*flag = flags[n];
}

void data::write_pair_flags(lum::configs::element& record, bool interface_pair::*flag) {
    std::vector<bool> flags;
    for (auto const& p : pairs_)
        flags.push_back(p.*flag);
    record.set(flag_list(flags).c_str());
}

// Works in short locked steps, with the lists and services updated between them on a copy of the
// service list. second_pass matters only to the four rule lists.
void data::update(bool second_pass) {
    std::vector<service_access*> accesses;
    {
        lum::os::mutex_guard g(settings_lock_);
        read_pair_flags(napt_record_, &interface_pair::nat);
        read_pair_flags(block_record_, &interface_pair::block);
        accesses = accesses_;
    }
    port_forwards.update(second_pass);
    {
        lum::os::mutex_guard g(settings_lock_);
        for (auto& f : filters_)
            f->update();
    }
    for (service_access* a : accesses)
        a->update();
    {
        lum::os::mutex_guard g(settings_lock_);
        // The flag readers work on vector<bool>, so the fixed array goes through one; modules
        // without a letter keep their value.
        std::vector<bool> flags(modules_.begin(), modules_.end());
        read_flag_list(conntrack_record_.peek(), flags);
        std::copy(flags.begin(), flags.end(), modules_.begin());
    }
    custom_filters.update(second_pass);
    {
        lum::os::mutex_guard g(settings_lock_);
        for (auto const& s : read_settings(mac_policy_record_.peek())) {
            if (s.key == 'a')
                mac_.to_unit = read_number(s.value);
            else if (s.key == 'b')
                mac_.forwarded = read_number(s.value);
        }
    }
    mac_filters.update(second_pass);
    custom_nats.update(second_pass);
}

void data::finalise() {
    std::vector<service_access*> accesses;
    {
        lum::os::mutex_guard g(settings_lock_);
        write_pair_flags(napt_record_, &interface_pair::nat);
        write_pair_flags(block_record_, &interface_pair::block);
        accesses = accesses_;
    }
    port_forwards.finalise();
    {
        lum::os::mutex_guard g(settings_lock_);
        for (auto& f : filters_)
            f->finalise();
    }
    for (service_access* a : accesses)
        a->finalise();
    {
        lum::os::mutex_guard g(settings_lock_);
        conntrack_record_.set(
            flag_list(std::vector<bool>(modules_.begin(), modules_.end())).c_str());
    }
    custom_filters.finalise();
    {
        lum::os::mutex_guard g(settings_lock_);
        mac_policy_record_.formatted_set("a=%d;b=%d", mac_.to_unit, mac_.forwarded);
    }
    mac_filters.finalise();
    custom_nats.finalise();
}

std::vector<interface_pair> data::pairs() {
    lum::os::mutex_guard g(settings_lock_);
    return pairs_;
}

// A position outside the list is ignored, as in set_filter.
void data::set_pair(int n, bool nat, bool block) {
    lum::os::mutex_guard g(settings_lock_);
    if (n >= 0 && n < static_cast<int>(pairs_.size())) {
        pairs_[static_cast<std::size_t>(n)].nat = nat;
        pairs_[static_cast<std::size_t>(n)].block = block;
    }
}

int data::filter_count() {
    lum::os::mutex_guard g(settings_lock_);
    return static_cast<int>(filters_.size());
}

filter_view data::filter(int n) {
    lum::os::mutex_guard g(settings_lock_);
    // at() throws for a position outside the list; a negative one becomes huge in the cast and
    // throws as well.
    auto const& f = *filters_.at(static_cast<std::size_t>(n));
    return {f.by_class, f.interface_id, f.cls, f.settings};
}

void data::set_filter(int n, filter_settings const& settings) {
    lum::os::mutex_guard g(settings_lock_);
    if (n >= 0 && n < static_cast<int>(filters_.size()))
        filters_[static_cast<std::size_t>(n)]->settings = settings;
}

module_flags data::conntrack_flags() {
    lum::os::mutex_guard g(settings_lock_);
    return modules_;
}

void data::set_conntrack_flags(module_flags const& flags) {
    lum::os::mutex_guard g(settings_lock_);
    modules_ = flags;
}

mac_defaults data::mac_policy() {
    lum::os::mutex_guard g(settings_lock_);
    return mac_;
}

void data::set_mac_policy(mac_defaults const& policy) {
    lum::os::mutex_guard g(settings_lock_);
    mac_ = policy;
}

std::vector<service_access*> data::service_accesses() {
    lum::os::mutex_guard g(settings_lock_);
    return accesses_;
}

// Everything is taken under one hold of the lock, so the parts of the copy belong together. Here
// the services' copy() runs with the shared lock held, unlike their update and finalise. The four
// rule lists are not included.
data::settings_copy data::copy_settings() {
    lum::os::mutex_guard g(settings_lock_);
    settings_copy c;
    c.pairs = pairs_;
    for (auto& f : filters_) {
        // Normalises the stored settings themselves, not just the copy, so later readers and
        // finalise see the result too.
        f->settings.normalise_ports();
        c.filters.push_back({f->by_class, f->interface_id, f->cls, f->settings});
    }
    for (service_access const* a : accesses_)
        c.accesses.push_back(a->copy());
    c.mac = mac_;
    c.modules = modules_;
    return c;
}

}  // namespace qv::zel::firewall
