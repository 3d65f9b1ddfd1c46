// The router: keeps the kernel's IPv4 routing table in step with the
// configuration and the interfaces' live state.  It owns the primary and
// backup default routes, the static routes, the policy routes with their
// next hops, and the shaping of the WAN links.
//
// It watches nothing itself: the monitor thread calls execute_routes after
// every firewall rebuild (interface events, reload requests), and each call
// derives every route again from the registry's entries and changes the
// kernel with route, ip and tc.  Failover is by metric (default_route.h).
//
// Locks, in order: the manager's (recursive; execute_routes, finalise and
// the web handlers' default-route changes), then one list's, then the
// registry's.  The bookkeeping of installed routes and next hops is
// touched only under the manager's lock.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/process.h"
#include "qv/zel/router/data.h"
#include "qv/zel/router/default_route.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::router {

// A kernel route through a device, as its owner's next hop: what the
// router installs for an entry at one place.
struct device_route {
    std::string device;
    lum::tcpip::address gateway;   // usable, or not set with device_only
    bool device_only = false;
};

class manager {
public:
    explicit manager(arena& a);
    virtual ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    // Once, after every interface is registered.
    void setup_interfaces();
    void update(bool second_pass);
    void finalise();
    void import();

    // Default routes, static routes, policy routes, shaping, then the
    // route cache flushed.  On the monitor thread.
    void execute_routes();
    bool validate_interfaces();
    void execute_default_route();
    void execute_static_routes();
    void execute_policy_routes();
    void execute_qos_routes();

    // The route through an entry's own device (lower false) or through its
    // lower device (true), as the default and static routes take it; none
    // (empty device and no usable gateway) when that way is not up.  A
    // tunnel's owner (GRE) reads its next hop here.
    device_route route_by_device(int interface, bool lower);

    lum::os::mutex& mutex() { return lock_; }
    data& get_data() { return data_; }
    DefaultRoute& default_route(int index) { return index == 0 ? primary_ : backup_; }

    // Tests: the kernel routes the static pass holds, and the next hops.
    std::list<static_route_data> const& installed() const { return installed_; }
    std::list<policy_route_data> const& next_hops() const { return next_hops_; }

private:
    void run(std::string const& command);
    // One pass of a static route: its command and bookkeeping.
    void install_static(static_route const& r, device_route const& way, int metric);
    void remove_static(static_route_data const& r);
    unsigned free_mark() const;

    arena& arena_;
    DefaultRoute primary_;
    DefaultRoute backup_;
    process commands_;
    data data_;
    lum::os::mutex lock_;
    std::list<static_route_data> installed_;
    std::list<policy_route_data> next_hops_;
};

}  // namespace qv::zel::router
