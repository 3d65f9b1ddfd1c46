// Interface entries set up by hand for the IPsec tests and benchmark (no
// kernel device behind them: the registry is not checked).
#pragma once

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"

namespace lum::test::ipsec {

// An interface entry up (or down) with its live addresses.
inline qv::zel::interface::data* set_entry(qv::zel::arena& a, int id, char const* device,
                                           char const* address, char const* gateway, bool up = true,
                                           char const* netmask = "255.255.255.0") {
    auto& registry = a.interface_registry;
    qv::zel::interface::data* e = registry.find_interface(id);
    if (!e)
        e = registry.register_interface(id, device, device, qv::zel::interface::interface_class::wan,
                                        false);
    lum::os::mutex_guard lock(e->lock);
    e->device_name = device;
    e->live_address = lum::tcpip::address(address);
    e->live_netmask = lum::tcpip::address(netmask);
    e->live_gateway = lum::tcpip::address(gateway);
    e->state = up ? qv::zel::interface::UP : qv::zel::interface::DOWN;
    e->active = true;
    return e;
}

}  // namespace lum::test::ipsec
