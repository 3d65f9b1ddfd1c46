// The name servers a PPP link learned from its peer, as its up script
// wrote them to "/var/run/<device>.resolv", taken into the link's
// interface entry.
#pragma once

#include <functional>
#include <string>

#include "lum/tcpip/address.h"

namespace qv::zel::interface {
class data;
}

namespace qv::zel::ppp {

// Up to two servers from the file's text.  A line counts when it does not
// begin with '#' and holds "nameserver"; the address follows the keyword
// (after white space, up to white space, '#' or the line's end) and is
// taken only as a dotted quad, so a name is never looked up.  A counted
// line without such an address gives an invalid one.  A last line without
// its end is not read.
struct resolver_servers {
    int found = 0;                    // counted lines, at most 2 used
    lum::tcpip::address servers[2];
};
resolver_servers read_resolver(std::string const& text);

// Reads the entry's file into its DNS servers; servers no line sets keep
// their values.  A missing file is tried again after a second, and after
// the second try another second passes before it gives up.
void update_dns(interface::data* entry);

// The pause between the tries, in microseconds (tests count it).
void set_update_dns_pause(std::function<void(unsigned long)> pause);

}  // namespace qv::zel::ppp
