/*
 * Reads the line's driver settings, changes only the closing wait, to 0.2 seconds, and writes them
 * back; if the read fails, nothing is written.
 */
#include "lum/serserver/closing_delay.h"

#include <linux/serial.h>

#include <iostream>

#include "lum/platform/tty.h"

namespace lum::serserver {

void set_no_closing_delay(int fd) {
    serial_struct settings{};
    if (lum::platform::tty::get_serial(fd, settings) != 0) {
        std::cout << "serserver: cannot TIOCGSERIAL on fd " << fd << std::endl;
        return;
    }
    settings.closing_wait = closing_wait_centiseconds;
    if (lum::platform::tty::set_serial(fd, settings) != 0)
        std::cout << "serserver: cannot TIOCSSERIAL on fd " << fd << std::endl;
}

}  // namespace lum::serserver
