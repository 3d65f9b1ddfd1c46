// Evaluation: every entry against the kernel, each difference an event.
#include <net/if.h>
#include <unistd.h>

#include <utility>

#include "qv/zel/interface/files.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/interface/write_log.h"

namespace qv::zel::interface {

namespace {

// Both bits must be set for UP: an interface that is enabled but not running counts as DOWN.
constexpr unsigned up_and_running = IFF_UP | IFF_RUNNING;

lum::tcpip::address zero() { return lum::tcpip::address(0ul, 0); }

// A read that failed is 0.0.0.0.
lum::tcpip::address or_zero(bool read, lum::tcpip::address const& value) {
    // The value comes by reference, so it is read after the request has filled it, whichever
    // argument is evaluated first. What an earlier request left in a reused variable is dropped
    // when this read failed.
    return read ? value : zero();
}

// Stores the reading; true when it differs from what was there.
bool changed(lum::tcpip::address& stored, lum::tcpip::address const& reading) {
    bool const differs = stored != reading;
    stored = reading;
    return differs;
}

// A device whose flags cannot be read, for instance one that does not exist, is DOWN, and
// point_to_point keeps the caller's value.
std::uint32_t state_of(probe::requests& r, std::string const& device, bool* point_to_point) {
    unsigned flags = 0;
    if (!r.flags(device, flags))
        return DOWN;
    if (point_to_point)
        *point_to_point = flags & IFF_POINTOPOINT;
    return (flags & up_and_running) == up_and_running ? UP : DOWN;
}

// The lower device of a link: its state, address and peer.
std::uint32_t evaluate_lower(data& e, probe::requests& r) {
    // Events are collected as bits, so a state and an address change in one pass become a single
    // queued record.
    std::uint32_t events = 0;
    if (e.lower_device_name.empty()) {
        if (e.lower_state != DOWN)
            events |= EVENT_STATE;
        e.lower_state = DOWN;
        // Never set counts as 0.0.0.0 here: a link without a lower device
        // reports nothing of it, also at its first evaluation.
        if (e.lower_address.get_host_address() != 0)
            events |= EVENT_ADDRESS;
        e.lower_address = zero();
        if (e.lower_gateway.get_host_address() != 0)
            events |= EVENT_GATEWAY;
        e.lower_gateway = zero();
        return events;
    }
    std::string const& lower = e.lower_device_name;
    std::uint32_t const state = state_of(r, lower, nullptr);
    if (state != e.lower_state)
        events |= EVENT_STATE;
    e.lower_state = state;
    lum::tcpip::address a;
    if (changed(e.lower_address, or_zero(r.address(lower, a), a)))
        events |= EVENT_ADDRESS;
    if (changed(e.lower_gateway, or_zero(r.peer(lower, a), a)))
        events |= EVENT_GATEWAY;
    return events;
}

}  // namespace

void manager::evaluate_interface(data* entry) {
    if (!entry || !entry->active)
        return;
    // The registry's lock before the entry's, always.
    lum::os::mutex_guard registry_held(lock_);
    data& e = *entry;
    std::uint32_t events = 0;
    {
        lum::os::mutex_guard held(e.lock);
        // The kernel is not asked about such an entry. Bits waiting in pending_events are passed
        // on once and cleared under the entry's lock, so none set under that lock is lost or
        // queued twice.
        if (e.externally_managed) {
            if (e.pending_events != 0) {
                queue(entry, e.pending_events);
                write_log(e, e.pending_events);
                e.pending_events = 0;
            }
            return;
        }
        auto requests = probe_->open();
        if (!requests)
            return;
        probe::requests& r = *requests;
        std::string const& device = e.device_name;

        std::string const marker = std::string(files::marker) + "." + device;
        // Removing the marker tests and clears it in one step: success means it was there, and the
        // next pass finds it gone unless it was written again.
        if (::unlink(marker.c_str()) == 0)
            events |= EVENT_EXTERNAL;

        bool point_to_point = false;
        std::uint32_t const state = state_of(r, device, &point_to_point);
        if (state != e.state)
            events |= EVENT_STATE;
        e.state = state;

        lum::tcpip::address a;
        if (changed(e.live_address, or_zero(r.address(device, a), a)))
            events |= EVENT_ADDRESS;
        // Other devices skip the read, so live_gateway keeps what the DHCP file or the static
        // settings gave. A failed flags read leaves point_to_point false and has the same effect.
        if (point_to_point && changed(e.live_gateway, or_zero(r.peer(device, a), a)))
            events |= EVENT_GATEWAY;
        if (changed(e.live_netmask, or_zero(r.netmask(device, a), a)))
            events |= EVENT_NETMASK;

        // Cleared first so that an address from an earlier pass does not survive a failed read. A
        // changed MAC address raises no event.
        e.live_mac.fill(0);
        r.hardware(device, e.live_mac);
        e.in_error = e.applied_mode != MODE_OFF &&
                     (e.state == DOWN || e.live_address.get_host_address() == 0 ||
                      e.live_netmask.get_host_address() == 0);

        // A static entry's gateway comes from its settings, so the stored one replaces the live
        // one and the difference is reported.
        if ((e.configurable || e.owner_configured) && e.applied_mode == MODE_STATIC &&
            e.state == UP && e.gateway != e.live_gateway) {
            events |= EVENT_GATEWAY;
            e.live_gateway = e.gateway;
        }
        events |= evaluate_lower(e, r);
    }
    // The DHCP file is read only after some other difference was found, so a new file alone causes
    // no event. The entry's lock is released by now, the registry's is still held.
    if (events == 0)
        return;
    unsigned long bits = events;
    if (e.applied_mode == MODE_DHCP)
        extract_dhcp_info(e, bits);
    queue(entry, static_cast<std::uint32_t>(bits));
    write_log(e, bits);
}

void manager::queue(data* entry, std::uint32_t events) {
    // Evaluation already holds this lock; taking it again works because it is recursive.
    lum::os::mutex_guard g(lock_);
    queue_.push_back(event_record{entry, events});
}

void manager::check() {
    bool rebuild = false;
    {
        lum::os::mutex_guard g(lock_);
        for (auto const& [id, e] : registry_)
            evaluate_interface(e.get());
        // Read after the loop, since the evaluations may themselves ask for a rebuild, and cleared
        // in the same step so one request gives one rebuild.
        rebuild = std::exchange(rebuild_resolver_, false);
    }
    if (rebuild)
        build_dns_servers();
}

void manager::pop_events(std::list<event_record>& out) {
    // Entries taken away since the last pop: the events handed out then
    // are out of use now.
    std::vector<std::unique_ptr<data>> freed;
    // The guard is declared after freed and so is destroyed first: the old entries are deleted
    // once the lock is released.
    lum::os::mutex_guard g(lock_);
    out.clear();
    out.splice(out.end(), queue_);
    freed.swap(deleted_);
}

void manager::dns_event() {
    lum::os::mutex_guard g(lock_);
    rebuild_resolver_ = true;
}

}  // namespace qv::zel::interface
