// Which local address a service binds to, decided on what is told of the
// loopback interface (id 2).
#pragma once

#include <optional>

#include "lum/tcpip/address.h"

namespace qv::zel::interface {

// How the registry sets the loopback interface's address.
enum class address_modes : int {
    unconfigured = 0,   // no address
    fixed = 1,          // the configured one
    other = 2,          // not one a service can follow
};

// What the registry tells of the loopback interface.
struct loopback_interface {
    address_modes mode = address_modes::fixed;
    lum::tcpip::address address;
};

// The decision on what the registry tells (none: no such interface).
// With use_loopback and the interface there: a fixed address is copied
// into `current` when it differs; when unconfigured a valid `current` is
// invalidated, else the interface's address is copied when it differs;
// the other mode reports an assertion and answers false.  Otherwise a
// valid `current` is invalidated.  True when `current` changed; with
// verbose the change is printed after `prefix`.
bool loopback_ip_check(std::optional<loopback_interface> const& loopback, char const* prefix,
                       bool verbose, bool use_loopback, lum::tcpip::address& current);

// The check on the daemon's registry is the registry's own
// (qv/zel/interface/loopback_check.h).

}  // namespace qv::zel::interface
