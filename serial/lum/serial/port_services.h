// What the controller lends every stub and handler of its ports: the
// clock of its loop (tests move it) and the name resolver.
#pragma once

#include "lum/async/core.h"
#include "lum/serial/name_resolver.h"

namespace lum::serial {

struct port_services {
    lum::async::clock_source& clocks;
    name_resolver& names;

    // Seconds since boot, as the loop counts them.
    unsigned long now() const { return clocks.uptime_s(); }
};

}  // namespace lum::serial
