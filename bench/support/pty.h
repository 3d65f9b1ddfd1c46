// A pseudo-terminal pair of the benchmarks, both ends raw.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace lum::bench {

// A pseudo-terminal: the relay opens `device`, the bench holds `master`.
struct pty {
    pty() {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        char name[64];
        ::ttyname_r(slave, name, sizeof name);
        device = name;
        raw(master);
        raw(slave);
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~pty() { ::close(master); }
    static void raw(int fd) {
        termios t;
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    int master = -1;
    std::string device;
};

}  // namespace lum::bench
