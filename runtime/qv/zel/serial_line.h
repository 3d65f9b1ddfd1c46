// Descriptor and serial-line set-up.
#pragma once

#include "lum/serial/async/line_types.h"

namespace qv::zel {

// Sets or clears O_NONBLOCK only.
void descriptor_nonblocking(int fd, bool on);
// Raw, non-waiting mode on an open terminal (speed, size and parity
// unchanged); false with a line on standard output when it fails.
bool serial_raw_mode(int fd);
// Opens and configures a serial device: speed is a terminal speed code
// (B9600 ...), parity 0 none, 1 odd, else even; flow 1 RTS/CTS, 2
// XON/XOFF, 3 both.  Raises DTR.  Answers the descriptor, or -1.
int open_serial(char const* device, unsigned speed, int data_bits, int stop_bits,
                lum::serial::async::parity_type parity, lum::serial::async::flow_type flow,
                bool verbose);

}  // namespace qv::zel
