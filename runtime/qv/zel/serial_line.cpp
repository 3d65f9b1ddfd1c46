/*
 * Sets up terminal descriptors through termios. serial_raw_mode changes an open terminal and keeps
 * its control flags, while open_serial opens a device and builds those flags anew. Both share the
 * raw output and local settings but differ in how a read waits. When a step up to setting the
 * attributes fails, open_serial closes what it opened.
 */
#include "qv/zel/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "lum/os/error.h"

namespace qv::zel {

namespace {

void raw_output_and_local(termios& t) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_oflag |= ONOCR;
    // Without these flags input is not held back until a line is complete, control characters such
    // as Ctrl-C arrive as data, and nothing is echoed.
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
}

void report(char const* what, int fd) {
    std::cout << "Util: failed to " << what << " attributes on fd " << fd << ", "
              << lum::os::error_text(errno) << std::endl;
}

void report_port(bool verbose, char const* what, char const* device) {
    if (verbose)
        std::cout << "Util: failed to " << what << " port " << device << ", "
                  << lum::os::error_text(errno) << std::endl;
}

}  // namespace

void descriptor_nonblocking(int fd, bool on) {
    // The current flags are read first because F_SETFL replaces the whole set.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return;
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

bool serial_raw_mode(int fd) {
    termios t;
    if (::tcgetattr(fd, &t) != 0) {
        report("get", fd);
        return false;
    }
    // Assigning the whole field also switches off CR/LF translation and XON/XOFF; only breaks are
    // still ignored.
    t.c_iflag = IGNBRK;
    raw_output_and_local(t);
    // With both at 0 a read returns at once, with no bytes if none are waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        report("set", fd);
        return false;
    }
    return true;
}

int open_serial(char const* device, unsigned speed, int data_bits, int stop_bits,
                lum::serial::async::parity_type parity, lum::serial::async::flow_type flow,
                bool verbose) {
    // O_NOCTTY keeps the device from becoming the controlling terminal of the process.
    int const fd = ::open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        report_port(verbose, "open", device);
        return fd;
    }
    termios t;
    if (::tcgetattr(fd, &t) != 0) {
        // Reported before the close, which could overwrite errno.
        report_port(verbose, "get attributes on", device);
        ::close(fd);
        return -1;
    }
    t.c_iflag = IGNBRK;
    if (flow == lum::serial::async::flow_xonxoff || flow == lum::serial::async::flow_both)
        t.c_iflag |= IXON | IXOFF;
    // Starting from these two flags drops the old size, parity and flow control. CREAD enables the
    // receiver, and CLOCAL makes the line ignore carrier.
    tcflag_t cflag = CREAD | CLOCAL;
    switch (data_bits) {
    case 5: cflag |= CS5; break;
    case 6: cflag |= CS6; break;
    case 7: cflag |= CS7; break;
    default: cflag |= CS8; break;
    }
    if (stop_bits == 2)
        cflag |= CSTOPB;
    if (parity != lum::serial::async::parity_none) {
        cflag |= PARENB;
        if (parity == lum::serial::async::parity_odd)
            cflag |= PARODD;
    }
    if (flow == lum::serial::async::flow_rtscts || flow == lum::serial::async::flow_both)
        cflag |= CRTSCTS;
    // This must come before the speeds are set: on Linux they are kept in c_cflag too, and a later
    // assignment would erase them.
    t.c_cflag = cflag;
    raw_output_and_local(t);
    // Here a blocking read waits for at least one byte, with no time limit.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, static_cast<speed_t>(speed));
    ::cfsetospeed(&t, static_cast<speed_t>(speed));
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        report_port(verbose, "set attributes on", device);
        ::close(fd);
        return -1;
    }
    // TIOCMBIS raises only the bits given and leaves the other modem lines alone. Its result is
    // not looked at, so a device without such lines is still returned.
    int const dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
    return fd;
}

}  // namespace qv::zel
