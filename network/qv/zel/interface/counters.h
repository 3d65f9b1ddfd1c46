// A device's traffic counters in the kernel's text of /proc/net/dev.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::zel::interface {

// The kernel's counters, each cut to 32 bits (the registry's totals
// absorb the wrap); none when the line has no such field.
struct device_counters {
    std::optional<std::uint32_t> rx_bytes, rx_packets, tx_bytes, tx_packets;
};

// The counters of the first complete line whose name field (the text
// before its first ':', blanks around it dropped) is the device: "eth0"
// never takes the line of "veth0".  False when no line names it.
bool find_device_counters(std::string text, std::string const& device, device_counters& out);

}  // namespace qv::zel::interface
