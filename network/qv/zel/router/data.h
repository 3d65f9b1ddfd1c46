// The router's stored lists and the per-WAN shaping settings.
//
// Locks: each list has its own (config_vector); the shaping settings are
// guarded by the QoS list's.
#pragma once

#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/router/policy_route.h"
#include "qv/zel/router/static_route.h"

namespace qv::zel::interface {
class manager;
}

namespace qv::zel::router {

class data {
public:
    static constexpr int default_list_size = 15;

    explicit data(lum::configs::agent& agent);
    virtual ~data();
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // One shaping setting per WAN interface, in ascending id order.
    void setup_interfaces(interface::manager& registry);
    void update(bool second_pass);
    void finalise();
    void import();

    // Under the QoS list's lock: the setting of a WAN interface, or none.
    qos_config* qos_for(int interface);

    config_vector<static_route> static_routes;
    config_vector<policy_route> policy_routes;
    std::vector<qos_config> qos;
    lum::configs::element qos_state;   // "a=<enabled>;b=..." by position
    lum::configs::element qos_rate;    // "a=<rate>;b=..." by position
    config_vector<qos_route> qos_routes;

private:
    void read_qos();
};

}  // namespace qv::zel::router
