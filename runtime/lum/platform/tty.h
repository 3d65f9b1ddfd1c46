// The terminal drivers of the serial ports as the serial device server
// reaches them: open and close, the attributes, the modem-control lines,
// the interrupt counters and the serial-driver settings.  Data moves with
// plain read() and write() on the descriptor that open() answers.
//
// The device build makes the real calls.  The host build opens the real
// device (a pseudo-terminal there, which has no modem lines, counters or
// serial-driver settings and forces 8 data bits without parity) and
// answers the rest from a line model per device (lum/platform/tty_sim.h).
//
// Every call answers like the system call it stands for: 0 or a
// descriptor, -1 with errno set on failure.  None throws.
#pragma once

#include <linux/serial.h>
#include <termios.h>

namespace lum::platform::tty {

// O_CLOEXEC is added to the flags.
int open(char const* path, int flags);
int close(int fd);

int get_attributes(int fd, termios& attributes);
// `when` as for tcsetattr (TCSANOW ...).
int set_attributes(int fd, int when, termios const& attributes);

// The modem lines as TIOCM_* bits (TIOCMGET, TIOCMBIS, TIOCMBIC).
int get_modem_lines(int fd, int& lines);
int raise_modem_lines(int fd, int lines);
int drop_modem_lines(int fd, int lines);

// The driver's interrupt counters (TIOCGICOUNT).
int get_counters(int fd, serial_icounter_struct& counters);

// The serial-driver settings, the closing wait among them (TIOCGSERIAL,
// TIOCSSERIAL).
int get_serial(int fd, serial_struct& settings);
int set_serial(int fd, serial_struct const& settings);

}  // namespace lum::platform::tty
