// The serial ports' process-wide trace level (1 at start).
#pragma once

namespace lum::serial::async {

enum trace_levels : int {
    trace_level_off = 0,
    trace_level_low = 1,
    trace_level_med = 2,
    trace_level_high = 3,
    trace_level_extreme = 4,
    trace_level_overkill = 5,
};

void set_trace_level(int level);
int get_trace_level();

// True when the level is above 0, 1, 2, 3 and 4.
bool trace_low();
bool trace_med();
bool trace_high();
bool trace_extreme();
bool trace_overkill();

}  // namespace lum::serial::async
