// Internal to the host build's simulated hardware: the board's log and the
// count that puts the records of all its models in order.
#pragma once

#include <cstdint>

namespace lum::platform::hardware::sim {

// The next place in the count shared by every record of the simulated
// hardware.
std::uint64_t next_sequence();

// Appends a line, stamped with the board clock, to "board.log" in
// $LUM_SIM_LOG.
void note(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lum::platform::hardware::sim
