// The driver's closing wait of a serial line, shortened so that closing
// the line at the end of a session does not wait for output to drain.
#pragma once

namespace lum::serserver {

inline constexpr int closing_wait_centiseconds = 20;

// Failures are printed and otherwise ignored: the line stays usable.
void set_no_closing_delay(int fd);

}  // namespace lum::serserver
