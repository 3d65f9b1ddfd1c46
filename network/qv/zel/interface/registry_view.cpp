/*
 * Takes a snapshot of the interface registry under its mutex. The entries are copied out, so a
 * caller can go on using the result after the lock is gone, though it may then be out of date. The
 * live address and the configured one are reported separately.
 */
#include "qv/zel/interface/registry_view.h"

namespace qv::zel::interface {

std::vector<registered_interface> registry_view::registered() const {
    std::vector<registered_interface> all;
    lum::os::mutex_guard g(registry_.mutex());
    for (auto const& [id, e] : registry_.get_data()) {
        registered_interface i;
        i.id = id;
        i.name = e->display_name;
        i.device = e->device_name;
        i.enabled = e->active;
        i.up = e->state == UP;
        i.address = static_cast<std::uint32_t>(e->live_address.get_host_address());
        i.netmask = static_cast<std::uint32_t>(e->live_netmask.get_host_address());
        i.configured_address = static_cast<std::uint32_t>(e->address.get_host_address());
        all.push_back(std::move(i));
    }
    return all;
}

}  // namespace qv::zel::interface
