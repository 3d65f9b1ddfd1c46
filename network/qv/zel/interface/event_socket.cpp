// The event socket "/tmp/ifaceev": a datagram wakes the monitor thread,
// which then evaluates every entry at once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "qv/zel/interface/files.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/serial_line.h"

namespace qv::zel::interface {

namespace {

constexpr char wake_byte = 'W';
constexpr std::size_t datagram_size = 8;   // what is read of each; never looked at
constexpr unsigned long us_per_ms = 1000;

sockaddr_un event_address() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed structure and the size less one keep the path terminated.
    std::strncpy(a.sun_path, files::event_socket, sizeof a.sun_path - 1);
    return a;
}

void sleep_ms(int ms) {
    if (ms > 0)
        lum::os::delay(static_cast<unsigned long>(ms) * us_per_ms);
}

}  // namespace

// Does nothing while the socket is open, so it can be called before each wait and binds again
// after a failure closed it. The old socket file is removed first because bind fails on an
// existing path.
void manager::prepare_signaler() {
    lum::os::mutex_guard g(lock_);
    if (event_socket_ >= 0)
        return;
    ::unlink(files::event_socket);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un const a = event_address();
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        std::cout << "IFACES: failed to set up event socket." << std::endl;
        return;
    }
    descriptor_nonblocking(fd, true);
    event_socket_ = fd;
}

void manager::close_signaler() {
    lum::os::mutex_guard g(lock_);
    if (event_socket_ >= 0)
        ::close(event_socket_);
    event_socket_ = -1;
}

// Uses a socket of its own and no member, so it needs no lock. When the receiver's queue is full
// the datagram is dropped, which loses nothing: those already queued wake the monitor thread.
void manager::wake_signaler() {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un const a = event_address();
    ssize_t ignored = ::sendto(fd, &wake_byte, 1, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr const*>(&a), sizeof a);
    (void)ignored;
    ::close(fd);
}

int manager::check_signaler(int timeout_ms) {
    prepare_signaler();
    int fd;
    {
        lum::os::mutex_guard g(lock_);
        fd = event_socket_;
    }
    if (fd < 0) {
        // Without a socket there is nothing to wait on; sleeping keeps a caller that loops from
        // spinning.
        sleep_ms(timeout_ms);
        return 0;
    }
    // Only the monitor thread waits here, so the descriptor stays its own
    // while the lock is not held.
    pollfd p{fd, POLLIN, 0};
    int const ready = ::poll(&p, 1, timeout_ms);
    // Zero is a timeout and a negative result an error such as an interrupting signal; neither
    // runs check().
    if (ready <= 0)
        return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        close_signaler();
        sleep_ms(timeout_ms);
        return 0;
    }
    char datagram[datagram_size];
    // Drains the queue before evaluating, so ten wake-ups cost one check(). A datagram arriving
    // after the drain stays queued and ends the next poll at once. An empty datagram gives 0 and
    // counts like the others.
    for (;;) {
        ssize_t n = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (n >= 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // Closing lets the next call's prepare_signaler bind a new socket.
        close_signaler();
        sleep_ms(timeout_ms);
        return 0;
    }
    check();
    return 1;
}

}  // namespace qv::zel::interface
