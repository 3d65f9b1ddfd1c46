/*
 * Keeps a caller's current address in step with the loopback interface and answers whether it
 * changed. loopback_ip_check picks the case, while take copies a differing address and report
 * prints the change.
 */
#include "qv/zel/interface/loopback.h"

#include <iostream>

#include "qv/reporters.h"

namespace qv::zel::interface {

namespace {

// Answers true even when it prints nothing, so callers return it directly as their "changed"
// result.
bool report(char const* prefix, bool verbose, char const* what) {
    if (verbose)
        std::cout << prefix << what << std::endl;
    return true;
}

bool take(lum::tcpip::address const& address, char const* prefix, bool verbose,
          lum::tcpip::address& current) {
    if (current == address)
        return false;
    current = address;
    return report(prefix, verbose, "Loopback interface has changed address");
}

}  // namespace

bool loopback_ip_check(std::optional<loopback_interface> const& loopback, char const* prefix,
                       bool verbose, bool use_loopback, lum::tcpip::address& current) {
    if (use_loopback && loopback) {
        switch (loopback->mode) {
        case address_modes::fixed:
            return take(loopback->address, prefix, verbose, current);
        case address_modes::unconfigured:
            // A valid address is only dropped here; the copy below is reached by a later call that
            // finds current invalid.
            if (current.is_valid()) {
                current.invalidate();
                return report(prefix, verbose, "Loopback interface has been unconfigured");
            }
            return take(loopback->address, prefix, verbose, current);
        default:
            return QV_ASSERT(false);
        }
    }
    // Already invalid, so repeated calls report no further change.
    if (!current.is_valid())
        return false;
    current.invalidate();
    return report(prefix, verbose, "no longer using Loopback");
}

}  // namespace qv::zel::interface
