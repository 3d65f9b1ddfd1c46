// Reading the kernel's IPv4 routing table as /proc/net/route shows it:
// a header line naming "Iface", then one line per route, the device name
// and white-space separated fields (destination, gateway, flags in hex;
// the metric in decimal).  The text may come from anywhere (a fixture, a
// file cut short), so every line is checked before it is believed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lum/tcpip/address.h"

namespace qv::zel::router {

// The flags of a route line.
enum route_flags : unsigned long { ROUTE_UP = 0x0001, ROUTE_GATEWAY = 0x0002 };

struct kernel_route {
    std::string device;
    unsigned long destination = 0;   // host order
    unsigned long gateway = 0;       // host order
    unsigned long flags = 0;
    long metric = 0;
};

// One line of the table; none for the header and for a line that does
// not hold the fields up to the metric.
std::optional<kernel_route> read_route_line(std::string_view line);

// The kernel's current default route at a metric, as the default routes
// compare it with the one they want.
struct current_default {
    std::string device;
    bool device_only = false;        // no gateway flag
    lum::tcpip::address gateway;     // always set (0.0.0.0 for none)
};

// The first up default route (destination 0) at the metric; only whole
// lines count (a last line without its end is not taken).
std::optional<current_default> find_default_route(std::string_view table, long metric);

}  // namespace qv::zel::router
