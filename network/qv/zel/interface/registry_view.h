// The interface registry as the reset switch and the service's LAN lines
// see it (qv::zel::interface_view): its entries with their names, devices,
// state and addresses.
#pragma once

#include "qv/zel/interface/manager.h"
#include "qv/zel/interface_view.h"

namespace qv::zel::interface {

class registry_view : public interface_view {
public:
    explicit registry_view(manager& registry) : registry_(registry) {}
    // A copy of each entry's names, state and addresses, in id order.
    std::vector<registered_interface> registered() const override;

private:
    manager& registry_;
};

}  // namespace qv::zel::interface
