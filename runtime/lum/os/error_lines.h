// Standard error for threads that must never wait on it: what a service
// thread's library reports (the SNMP agent's log, the RADIUS client's)
// reaches descriptor 2 through a line queue of its own, which drops and
// counts while the terminal there does not drain (lum/os/line_queue.h).
#pragma once

#include "lum/os/line_queue.h"

namespace lum::os {

// Pieces that may wait for the terminal before further ones are dropped.
inline constexpr std::size_t error_pieces_kept = 512;

// The process's queue; made at the first use, lives to the end.
line_queue& error_lines();

}  // namespace lum::os
