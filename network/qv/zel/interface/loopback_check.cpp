/*
 * Compares a service's bind address with the Loopback entry and says when the service must react.
 * The caller's bind_address is both the last answer and the new one, so it has to be kept between
 * calls.
 */
#include "qv/zel/interface/loopback_check.h"

#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::interface {

namespace {

bool give_up(char const* prefix, bool report, lum::tcpip::address& bind_address,
             char const* message) {
    bind_address.invalidate();
    if (report)
        std::cout << prefix << message << std::endl;
    return true;
}

}  // namespace

bool LoopbackIpCheck(arena& arena, char const* prefix, bool report, bool use_loopback,
                     lum::tcpip::address& bind_address) {
    data* loopback = arena.interface_registry.find_interface(LOOPBACK);
    if (!loopback || !use_loopback) {
        // Once given up, the address is invalid, so later calls return false and the service is
        // not restarted again.
        if (bind_address.is_valid_and_nonzero())
            return give_up(prefix, report, bind_address, "no longer using Loopback");
        return false;
    }
    switch (loopback->applied_mode) {
    case MODE_DHCP:
        // DHCP is not expected on the loopback: it is reported and the bind address stays.
        qv::__qv_assert_failed("../interface", __LINE__, "LoopbackIpCheck");
        return false;
    case MODE_OFF:
        if (bind_address.is_valid_and_nonzero())
            return give_up(prefix, report, bind_address,
                           "Loopback interface has been unconfigured");
        // With no usable address to give up, the live address is still compared below.
        [[fallthrough]];
    case MODE_STATIC:
        if (bind_address == loopback->live_address)
            return false;
        if (report)
            std::cout << prefix << "Loopback interface has changed address" << std::endl;
        bind_address = loopback->live_address;
        return true;
    default:
        return false;
    }
}

}  // namespace qv::zel::interface
