// One of the two default routes: the primary (index 0) and the backup
// (index 1).  Route i owns two kernel default routes: at metric 2i through
// its interface and at 2i + 1 through the interface's lower device, so the
// kernel prefers primary link, primary lower device, backup link, backup
// lower device, and falls back as soon as a dead route is taken away.
//
// Stored in "router-conf" (primary) or "router-conf-<index>" as
// "d=<interface>;e=<enabled>;g=<gateway>".
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/interface/types.h"

namespace qv::zel {
class arena;
class process;
}  // namespace qv::zel

namespace qv::zel::router {

// The built-in primary interface: the first DSL connection on the Brevo
// family, else the reserved id 1.
int builtin_primary_interface(std::uint32_t product_code);

// A default route the kernel should hold at one metric: none when the
// device is empty and the gateway not usable.
struct wanted_default {
    std::string device;
    bool device_only = false;
    lum::tcpip::address gateway;
};

class DefaultRoute {
public:
    DefaultRoute(lum::configs::agent& agent, int index, bool enabled, int interface);
    DefaultRoute(DefaultRoute const&) = delete;
    DefaultRoute& operator=(DefaultRoute const&) = delete;

    void Configure(bool enabled, int interface, lum::tcpip::address const& gateway);
    // Reads the record; interface 7 (an old setting) reads as disabled on
    // the built-in primary interface.
    void Update(FactoryConfig::Parser const& factory);
    void Finalise();
    // A route on an interface that no longer validates moves to the first
    // active WAN interface (with a warning line); true when it moved.
    bool ValidateInterface(arena& a);
    // Puts the kernel's default routes at this route's two metrics in
    // line with what the route wants now.
    void Execute(arena& a, process& commands);

    // What the route wants at its link metric (lower false) or its lower
    // device's metric (true), from the registry's entries.
    wanted_default wanted(arena& a, bool lower);
    int link_metric() const { return 2 * index; }

    int index;
    bool enabled;
    int interface;
    lum::tcpip::address gateway;
    lum::configs::element record;
};

}  // namespace qv::zel::router
