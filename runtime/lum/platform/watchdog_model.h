// Host build only: the model of the hardware watchdog "/dev/watchdog"
// behind lum/platform/driver_files.h.
//
// The device is there unless a test takes it away.  Opening it arms it;
// every write of at least one byte is a feed, and the model counts them;
// a write ending in 'V' just before the close (the magic close) disarms
// it.  It never fires by itself: a test makes it fire, as a watchdog that
// nobody feeds would, and an armed watchdog then restarts the unit as
// lum::platform::restart does (recorded as "restart", detail "watchdog";
// in the daemon the process ends with the restart status).  Each feed is
// kept with the board clock and its place among the simulated hardware's
// records (lum/platform/hardware_sim.h).  Opens, feeds and firing also go
// to devices.log in $LUM_SIM_LOG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lum::platform::watchdog_model {

inline constexpr char const* device = "/dev/watchdog";

// There, closed, disarmed, nothing counted.
void reset();
// Absent, opening fails with ENOENT.
void set_present(bool present);

bool armed();
std::size_t opens();
// Descriptors open now.
std::size_t open_now();
std::size_t feeds();

struct feed {
    std::uint64_t time;       // board clock, microseconds
    std::uint64_t sequence;   // place among all records of the simulated hardware
};
std::vector<feed> feed_records();

// The time is up: an armed watchdog restarts the unit.  True when it did.
bool fire();

}  // namespace lum::platform::watchdog_model
