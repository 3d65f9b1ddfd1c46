// Sleeping and the coarse clocks that supervision code times against.
#pragma once

namespace lum::os {

// Sleeps the whole time even when signals arrive; raises lum::os::error
// ("os::delay") when the sleep fails otherwise.
void delay(unsigned long microseconds);

// Does nothing: the clock below needs no start.
void uptime_init();
// Seconds since boot; does not move when the time of day is set.
unsigned long uptime();
// Seconds between a kept uptime() value and now, never wrapped.
unsigned long elapsed(unsigned long since);

}  // namespace lum::os
