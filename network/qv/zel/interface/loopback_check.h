// Keeps the address a service binds to in step with the Loopback entry.
#pragma once

#include "lum/tcpip/address.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::interface {

// True when bind_address changed, so the caller restarts or reconfigures
// its service.  With use_loopback the address follows the Loopback
// entry's live address (none while it is off); without it, or without
// the entry, the address is given up.  With report, a change prints
// prefix and what happened.
bool LoopbackIpCheck(arena& arena, char const* prefix, bool report, bool use_loopback,
                     lum::tcpip::address& bind_address);

}  // namespace qv::zel::interface
