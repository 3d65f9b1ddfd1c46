// The time controller as the DNP3 endpoint uses it.  Until the time and
// time-zone settings are built this stands in: the offset is 0 (the
// device's clock keeps local time).
#pragma once

#include <cstdio>
#include <cstdlib>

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
    // The active offset as "+hhmm" / "-hhmm"; nothing when size <= 0.
    void ActualTimezoneStr(char* out, int size) const {
        if (size <= 0)
            return;
        int const minutes = ActualTimezone();
        std::snprintf(out, static_cast<std::size_t>(size), "%s%02d%02d", minutes < 0 ? "-" : "+",
                      std::abs(minutes) / 60, std::abs(minutes) % 60);
    }
};

}  // namespace qv::zel::time
