// What the reset switch's default address and the service's LAN lines
// need of the interface registry: the registered interfaces with their
// names, devices and addresses.  Until the registry exists nothing is
// registered, so the LAN counts as not registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::zel {

struct registered_interface {
    int id = 0;                          // 0 is the LAN
    std::string name;                    // "LAN", "WAN"
    std::string device;                  // "eth0"
    bool enabled = false;                // active in the registry
    bool up = false;                     // its current state is up
    std::uint32_t address = 0;           // current address, host order
    std::uint32_t netmask = 0;           // current netmask, host order
    std::uint32_t configured_address = 0;
};

class interface_view {
public:
    virtual ~interface_view() = default;
    // In the registry's order (by id).
    virtual std::vector<registered_interface> registered() const = 0;
    // The LAN's entry, or none.
    std::optional<registered_interface> lan() const;
};

// No registry yet: nothing is registered.
class no_interfaces : public interface_view {
public:
    std::vector<registered_interface> registered() const override { return {}; }
};

}  // namespace qv::zel
