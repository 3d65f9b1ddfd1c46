// The time controller as the DNP3 endpoint uses it.  Until the time and
// time-zone settings are built this stands in: the offset is 0 (the
// device's clock keeps local time).
#pragma once

namespace qv::zel {
class arena;
}

namespace qv::zel::time {

class TimeController {
public:
    explicit TimeController(arena&) {}
    TimeController(TimeController const&) = delete;
    TimeController& operator=(TimeController const&) = delete;

    // Minutes.
    int ActualTimezone() const { return 0; }
};

}  // namespace qv::zel::time
