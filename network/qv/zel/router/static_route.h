// One stored static route ("static-route-<index>"), and what the manager
// remembers of the kernel routes it added for the static list.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/interface/types.h"

namespace qv::zel::router {

// "v=%d;e=%d;t=%s;n=%s;m=%d;i=%d;g=%s"
class static_route {
public:
    static_route(lum::configs::agent& agent, int index);
    ~static_route();
    static_route(static_route const&) = delete;
    static_route& operator=(static_route const&) = delete;

    void update();
    void finalise();
    void rekey(int index);
    // 0 and valid; 1 the netmask has a hole, 2 no target, 3 interface
    // NONE without a gateway.  The target is masked by the netmask.
    int validate();

    bool valid = false;
    bool enabled = true;
    lum::tcpip::address target;
    lum::tcpip::address netmask;
    int interface = interface::NONE;   // NONE: through the gateway
    lum::tcpip::address gateway;
    int metric = 0;                    // never negative
    lum::configs::element record;
};

// A kernel route the static pass added: removed again when no pass wants
// it.  A route is the same when target, netmask, gateway, device and
// metric are (a changed metric is a new route; the old one goes).
struct static_route_data {
    bool used = false;
    lum::tcpip::address target;
    lum::tcpip::address netmask;
    lum::tcpip::address gateway;
    std::string device;
    int metric = 0;
};

}  // namespace qv::zel::router
