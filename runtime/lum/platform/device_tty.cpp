// Device build: the terminal drivers themselves.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lum/platform/tty.h"

namespace lum::platform::tty {

int open(char const* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

int close(int fd) { return ::close(fd); }

int get_attributes(int fd, termios& attributes) { return ::tcgetattr(fd, &attributes); }

// tcsetattr succeeds if any of the requested changes took effect, so a caller that needs all of
// them must read the attributes back and compare.
int set_attributes(int fd, int when, termios const& attributes) {
    return ::tcsetattr(fd, when, &attributes);
}

int get_modem_lines(int fd, int& lines) { return ::ioctl(fd, TIOCMGET, &lines); }

// Sets only the lines whose bits are given and leaves the others as they are; drop_modem_lines()
// clears in the same way.
int raise_modem_lines(int fd, int lines) { return ::ioctl(fd, TIOCMBIS, &lines); }

int drop_modem_lines(int fd, int lines) { return ::ioctl(fd, TIOCMBIC, &lines); }

int get_counters(int fd, serial_icounter_struct& counters) {
    return ::ioctl(fd, TIOCGICOUNT, &counters);
}

int get_serial(int fd, serial_struct& settings) { return ::ioctl(fd, TIOCGSERIAL, &settings); }

// The request passes a whole structure, so start from get_serial() and change only the wanted
// fields.
int set_serial(int fd, serial_struct const& settings) {
    return ::ioctl(fd, TIOCSSERIAL, &settings);
}

}  // namespace lum::platform::tty
