// The information file the DHCP client writes for a device
// ("/etc/config/dhcpcd-<device>.info"): lines "DNS=a,b", "DOMAIN=name"
// and "GATEWAY=address"; other lines are passed over.
#pragma once

#include <string>

#include "lum/tcpip/address.h"

namespace qv::zel::interface {

// What the lines read so far give, starting from what the entry held: a
// second name server the file no longer lists keeps its value.
struct dhcp_info {
    lum::tcpip::address dns[2];
    std::string domain;
    lum::tcpip::address gateway;
    bool names_read = false;     // a DNS or DOMAIN line: the resolver file is due
    bool gateway_read = false;   // a GATEWAY line
};

// One line.  A tag counts only at the start of the line ("NISDOMAIN=" is
// no domain).  "DNS=" takes the address up to the first blank, comma or
// the end as the first server and, when a comma ended it, the next one as
// the second.  Addresses are dotted quads; anything else reads as unset.
void read_dhcp_info_line(std::string const& line, dhcp_info& info);
// Every complete line of a text.
void read_dhcp_info(std::string text, dhcp_info& info);

}  // namespace qv::zel::interface
