// One event of a point: the value, flags and time of the moment it was
// raised.  The outstation copies it by value into every master's list.
#pragma once

#include <cstdint>

namespace lum::dnp3 {

class dnp_point;
class outstation;

struct event {
    // Stamped with the outstation's current time.
    event(outstation& owner, dnp_point& p, int event_class);
    event(dnp_point& p, int event_class, std::uint64_t time_stamp_ms);

    dnp_point& point() const { return *point_; }

    dnp_point* point_;          // not owned; points outlive their events
    unsigned char flags = 0;
    std::int32_t value = 0;     // binaries: the state, 0 or 1
    std::uint64_t time_stamp = 0;  // milliseconds since 1970
    int event_class;            // the point's class when raised
    bool sent = false;          // out in a response that awaits confirmation
};

}  // namespace lum::dnp3
