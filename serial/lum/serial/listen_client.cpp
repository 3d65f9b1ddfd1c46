/*
 * Accepts connections on a non-blocking listening socket and hands each descriptor with its peer
 * address to the stub. The loop asks get_event_set what to watch, then readable() empties the
 * backlog. A closed socket or a running pause withdraws the descriptor from the loop, and start()
 * is the only way back from closed.
 */
#include "lum/serial/listen_client.h"

#include <cerrno>
#include <iostream>

#include "lum/os/error.h"
#include "lum/serial/network_stub.h"
#include "lum/tcpip/accept_errors.h"

namespace lum::serial {

namespace {

constexpr char const* prefix = "lum::serial::network_stub: ";

}  // namespace

listen_client::listen_client(network_stub& stub, lum::async::core& loop)
    : stub_(stub), pause_(loop, [] {}), socket_("list") {
    loop.insert_client(*this);
}

listen_client::~listen_client() {
    if (lum::async::core* loop = get_core())
        loop->remove_client(*this);
}

void listen_client::start(tcpip::address const& local) {
    stop();
    try {
        socket_.open(tcpip::ipv4, tcpip::tcp);
        // Must precede bind to have effect; it lets the port be bound again while old connections
        // linger in TIME_WAIT.
        socket_.set_option(tcpip::reuse_address, true);
        socket_.bind(local);
        socket_.listen(backlog);
        // readable() accepts until EAGAIN, so on a blocking socket its last accept would stall the
        // whole loop thread.
        socket_.set_nonblocking(true);
    } catch (tcpip::error const& e) {
        std::cout << prefix << "listen failed: " << e.what() << std::endl;
        socket_.close();
    }
}

void listen_client::stop() {
    socket_.close();
    pause_.cancel();
    failing_ = false;
}

bool listen_client::get_event_set(int& fd, int& events) {
    if (socket_.get_fd() < 0 || pause_.armed())
        return false;
    fd = socket_.get_fd();
    events = read_event;
    return true;
}

void listen_client::timeout() { set_timeout(0); }

bool listen_client::readable() {
    // Tested again each round, because stop() closes the socket and so ends the loop.
    while (socket_.get_fd() >= 0) {
        tcpip::address peer;
        int const fd = socket_.accept(peer);
        // Saved at once, since later calls such as the printing may overwrite errno.
        int const e = errno;
        if (fd >= 0) {
            failing_ = false;
            stub_.incoming_listen(fd, peer);
            continue;
        }
        if (e == EAGAIN || e == EWOULDBLOCK)
            break;
        // Only this one connection or call failed, so the next in the backlog is tried.
        if (e == EINTR || tcpip::accept_connection_failed(e))
            continue;
        if (!failing_)
            std::cout << prefix << "accept failed: " << os::error_text(e) << std::endl;
        // Stays set until an accept succeeds or stop() runs, so a shortage lasting ten pauses
        // prints one line, not ten.
        failing_ = true;
        if (tcpip::accept_shortage(e)) {
            // the connection stays in the backlog: wait, do not spin on it
            pause_.arm(shortage_pause_ms);
            break;
        }
        // the listening socket itself failed
        stop();
    }
    return true;
}

bool listen_client::writable() { return true; }

bool listen_client::errored() {
    stop();
    return true;
}

}  // namespace lum::serial
