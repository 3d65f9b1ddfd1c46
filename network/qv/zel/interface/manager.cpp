// The registry's entries and lookups.
#include "qv/zel/interface/manager.h"

#include <cctype>
#include <cstdlib>

#include "qv/reporters.h"
#include "qv/zel/arena.h"

namespace qv::zel::interface {

namespace {

// Where the registry's assertions say they are from.
constexpr char const* assert_source = "../interface";

}  // namespace

// Both entries are registered before the brand's defaults are applied, so the at() lookups below
// find them. Of the four values fetched, the address and gateway go into the LAN entry.
manager::manager(arena& a) : arena_(a), probe_(&kernel()) {
    register_interface(LAN, "LAN", "eth0", interface_class::local, true);
    register_interface(LOOPBACK, "Loopback", "lo", interface_class::local, true);

    std::uint32_t address = 0, gateway = 0, range_start = 0, range_end = 0;
    arena_.branding.get_default_ip_configuration(address, gateway, range_start, range_end);
    data& lan = *registry_.at(LAN);
    lan.mode = MODE_STATIC;
    lan.address.set_address(static_cast<unsigned long>(address));
    lan.gateway.set_address(static_cast<unsigned long>(gateway));
    registry_.at(LOOPBACK)->use_dns = false;
}

manager::~manager() {
    close_signaler();
    // Entries are freed here, while the other members still exist; lock_ is declared last and
    // would otherwise be destroyed before them.
    registry_.clear();
    deleted_.clear();
}

data* manager::register_interface(int id, char const* display_name, char const* device_name,
                                  interface_class cls, bool configurable) {
    lum::os::mutex_guard g(lock_);
    auto it = registry_.find(id);
    if (it != registry_.end()) {
        qv::__qv_assert_failed(assert_source, __LINE__, "register_interface");
        // The old entry must leave first: emplace does nothing for a key already present, so the
        // new entry would be destroyed and the returned pointer left dangling.
        remove(it);
    }
    auto entry = std::make_unique<data>(static_cast<interfaces>(id), display_name, device_name,
                                        cls, configurable, arena_.config, *probe_);
    // Taken before ownership moves into the map. The entry is on the heap, so the pointer holds
    // while other entries come and go.
    data* const made = entry.get();
    registry_.emplace(id, std::move(entry));
    return made;
}

void manager::delete_interface(int id) {
    lum::os::mutex_guard g(lock_);
    auto it = registry_.find(id);
    if (it != registry_.end())
        remove(it);
}

// The caller holds the registry lock. The entry is moved out before its map node is erased, so it
// stays alive for the steps below.
void manager::remove(registry::iterator it) {
    std::unique_ptr<data> entry = std::move(it->second);
    registry_.erase(it);
    // Queued records hold plain pointers to the entry and must not outlive it.
    queue_.remove_if([&](event_record const& r) { return r.entry == entry.get(); });
    {
        // An evaluation or an owner still at work on it finishes first.
        lum::os::mutex_guard held(entry->lock);
    }
    // The key is free for the next registration at once.
    arena_.config.erase(entry->record);
    // Events popped earlier may still point to the entry, so it is parked here until the next
    // pop_events.
    deleted_.push_back(std::move(entry));
}

// The pointer is used after the lock is released. That works for a deleted entry too, but only
// until the next pop_events frees it.
data* manager::find_interface(int id) {
    if (id >= NONE)
        return nullptr;
    lum::os::mutex_guard g(lock_);
    auto it = registry_.find(id);
    return it == registry_.end() ? nullptr : it->second.get();
}

int manager::count_class(interface_class cls) {
    lum::os::mutex_guard g(lock_);
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto const& [id, e] : registry_)
        n += e->cls == cls;
    return n;
}

data* manager::get_class_member(interface_class cls, int n) {
    lum::os::mutex_guard g(lock_);
    for (auto const& [id, e] : registry_)
        if (e->cls == cls && n-- == 0)
            return e.get();
    return nullptr;
}

bool manager::validate_interface(int id) {
    // Tested before the lookup, which gives none for these ids and would make them invalid.
    if (id >= NONE)
        return true;
    lum::os::mutex_guard g(lock_);
    data const* e = find_interface(id);
    return e && (e->aggregate || e->active);
}

void manager::set_active(int id, bool active) {
    lum::os::mutex_guard g(lock_);
    if (data* e = find_interface(id))
        e->active = active;
}

bool manager::interfaces_in_error() {
    lum::os::mutex_guard g(lock_);
    for (auto const& [id, e] : registry_)
        if (e->configurable && e->in_error)
            return true;
    return false;
}

data* manager::find_and_update_interface(char const* name, bool upper_case) {
    if (!name)
        return nullptr;
    lum::os::mutex_guard g(lock_);
    data* found = nullptr;
    // atoi stops at the first character that is no digit, so "2x" finds id 2. A display name that
    // starts with a digit cannot be found by name.
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        found = find_interface(std::atoi(name));
    } else {
        for (auto const& [id, e] : registry_) {
            std::string shown = e->display_name;
            // Only the registry's side is converted: "Ssl Vpn" is compared as "SSL_VPN", so the
            // caller must pass that form. Of equal names the lowest id wins.
            if (upper_case)
                for (char& c : shown)
                    c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (shown == name) {
                found = e.get();
                break;
            }
        }
    }
    if (found)
        found->UpdateCounters();
    return found;
}

void manager::update() {
    {
        lum::os::mutex_guard g(lock_);
        for (auto const& [id, e] : registry_)
            e->update();
    }
    prepare_signaler();
}

void manager::finalise() {
    lum::os::mutex_guard g(lock_);
    for (auto const& [id, e] : registry_)
        e->finalise();
}

void manager::use_probe(std::unique_ptr<probe> p) {
    lum::os::mutex_guard g(lock_);
    // This destroys the probe set before, to which entries may still point, so the lock is held
    // until each has the new one. Entries in deleted_ are still alive and need it too.
    own_probe_ = std::move(p);
    probe_ = own_probe_ ? own_probe_.get() : &kernel();
    for (auto const& [id, e] : registry_)
        e->use_probe(*probe_);
    for (auto const& e : deleted_)
        e->use_probe(*probe_);
}

std::size_t manager::queued() {
    lum::os::mutex_guard g(lock_);
    return queue_.size();
}

void manager::run(std::string const& command) { commands_.start(command.c_str(), 0, false); }

}  // namespace qv::zel::interface
