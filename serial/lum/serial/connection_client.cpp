#include "lum/serial/connection_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <iostream>

#include "lum/os/error.h"
#include "lum/serial/message.h"
#include "lum/serial/network_stub.h"

namespace lum::serial {

namespace {

constexpr char const* prefix = "lum::serial::network_stub: ";

bool try_again(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// The data connection is plain TCP, never TLS: its bytes go straight
// through the system calls, without the socket's locks for a TLS link,
// which cost more than the copy of a buffer.
int tcp_receive(int fd, unsigned char* data, int size) {
    return static_cast<int>(::recv(fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT));
}

int tcp_send(int fd, unsigned char const* data, int size) {
    return static_cast<int>(
        ::send(fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL));
}

}  // namespace

connection_client::connection_client(network_stub& stub, lum::async::core& loop,
                                     buffers::pool& pool)
    : stub_(stub),
      pool_(pool),
      read_pause_(loop, [this] { reads_paused_ = false; }),
      socket_("conn"),
      queue_(pool) {
    loop.insert_client(*this);
}

connection_client::~connection_client() {
    if (lum::async::core* loop = get_core())
        loop->remove_client(*this);
}

void connection_client::set_backoff(bool on) {
    if (on == backed_off_)
        return;
    backed_off_ = on;
    stub_.serial_backoff(on);
}

void connection_client::close() {
    if (socket_.get_fd() >= 0) {
        socket_.close();
        ++generation_;
    }
    queue_.release_all();
    state_ = connection_idle;
    reads_paused_ = false;
    read_pause_.cancel();
    // what held the serial side back has gone with the connection
    set_backoff(false);
}

void connection_client::open_socket(tcpip::types type) {
    close();
    type_ = type;
    socket_.open(tcpip::ipv4, type);
    socket_.set_nonblocking(true);
    ++generation_;
}

void connection_client::connection_error() { stub_.client_error(); }

void connection_client::now_connected() {
    state_ = connection_up;
    stub_.client_connect(remote_);
}

void connection_client::connect_tcp(tcpip::address const& local, tcpip::address const& remote) {
    try {
        open_socket(tcpip::tcp);
        if (local.is_valid_and_nonzero()) {
            tcpip::address from = local;
            from.set_port(0);
            socket_.bind(from);
        }
        state_ = connection_connecting;
        remote_ = remote;
        // a host not resolved (yet) counts as a failed attempt
        if (!remote.is_valid_and_nonzero()) {
            connection_error();
            return;
        }
        try {
            socket_.connect(remote);
        } catch (tcpip::error const& e) {
            if (e.code() != EINPROGRESS)
                throw;
            return;   // writability tells
        }
        now_connected();
    } catch (tcpip::error const&) {
        connection_error();
    }
}

void connection_client::connect_udp(tcpip::address const& local, tcpip::address const& remote) {
    try {
        open_socket(tcpip::udp);
        remote_ = remote;
        socket_.bind(local);
        if (remote.is_valid_and_nonzero())
            socket_.connect(remote);
        now_connected();
    } catch (tcpip::error const& e) {
        std::cout << prefix << "connect failed: " << e.what() << std::endl;
        connection_error();
    }
}

void connection_client::attach(int fd, tcpip::address const& peer) {
    close();
    try {
        type_ = tcpip::tcp;
        socket_.attach(fd, tcpip::tcp, false, 0);
        socket_.set_nonblocking(true);
        ++generation_;
        remote_ = peer;
        now_connected();
    } catch (tcpip::error const& e) {
        std::cout << prefix << "connect failed: " << e.what() << std::endl;
        if (socket_.get_fd() != fd)
            ::close(fd);
        connection_error();
    }
}

void connection_client::write(buffers::handle& h, tcpip::address* to) {
    if (socket_.get_fd() < 0 || h.empty()) {
        h.release();
        return;
    }
    int const fill = h.get_data_fill();
    if (type_ == tcpip::tcp) {
        bool const payload = (h.get_flags() & payload_flag) != 0;
        if (fill == 0 || (payload && queue_.size() > drop_above_queued)) {
            h.release();
            return;
        }
        if (queue_.size() == 0 && state_ == connection_up && send_now(h))
            return;
        queue_.packed_push_back(h, false);
        if (queue_.size() >= backoff_queued)
            set_backoff(true);
        return;
    }
    try {
        int sent;
        if (to) {
            if (to->get_host_address() == 0) {
                std::cout << prefix << "dropping data - no destination specified" << std::endl;
                h.release();
                return;
            }
            sent = socket_.write(h[0], fill, *to);
        } else {
            sent = socket_.write(h[0], fill);
        }
        int const e = errno;
        if (sent < 0)
            std::cout << prefix << "write error, " << os::error_text(e) << std::endl;
        else if (sent != fill)
            std::cout << prefix << "short write, " << fill << " requested, " << sent << " sent"
                      << std::endl;
        h.release();
    } catch (tcpip::error const&) {
        h.release();
        connection_error();
    }
}

bool connection_client::get_event_set(int& fd, int& events) {
    if (socket_.get_fd() < 0)
        return false;
    event_generation_ = generation_;
    events = 0;
    if (state_ == connection_connecting) {
        events = write_event;
    } else if (state_ == connection_up) {
        // no reading while the serial side has a backlog: the sender waits
        if (!reads_paused_ && stub_.serial_has_room())
            events |= read_event;
        if (queue_.size() != 0)
            events |= write_event;
    }
    if (events == 0)
        return false;
    fd = socket_.get_fd();
    return true;
}

void connection_client::timeout() { stub_.timeout(); }

bool connection_client::readable() {
    // the events were for a socket that has gone meanwhile
    if (event_generation_ != generation_ || state_ != connection_up)
        return true;
    buffers::handle h(pool_);
    if (type_ == tcpip::udp) {
        read_once(h);
        return true;
    }
    // A full buffer may leave more in the socket: read on, a few buffers
    // at most and while the serial side takes them, saving the loop its
    // rounds.
    for (int i = 0; i < tcp_reads_per_event; ++i) {
        unsigned long const generation = generation_;
        if (read_once(h) < tcp_read_size || generation != generation_ ||
            state_ != connection_up || !stub_.serial_has_room())
            break;
    }
    return true;
}

int connection_client::read_once(buffers::handle& h) {
    bool const udp = type_ == tcpip::udp;
    if (!h.reuse_emptied())
        // Smaller than asked when the large buffers are out: a read is
        // never put off while any buffer is free.
        h.request(udp ? udp_read_size : tcp_read_size, !udp);
    if (h.empty()) {
        // never a read into nothing; and no spinning on the readable
        // socket until buffers are back
        reads_paused_ = true;
        read_pause_.arm(read_pause_ms);
        return 0;
    }
    int const room = std::min(h.get_data_size(), udp ? udp_read_size : tcp_read_size);
    tcpip::address from;
    int const n = udp ? socket_.read(h[0], room, from) : tcp_receive(socket_.get_fd(), h[0], room);
    int const e = errno;
    if (n < 0) {
        if (!try_again(e))
            connection_error();
        return 0;
    }
    if (n == 0) {
        // the end of a TCP stream; an empty datagram is no end of anything
        if (!udp)
            connection_error();
        return 0;
    }
    h.set_data_fill(n);
    stub_.client_read(h, udp ? &from : nullptr);
    return n;
}

bool connection_client::send_now(buffers::handle& h) {
    // Nothing waits: straight to the socket, saving the loop a round.  A
    // failure is left to the next writability, never handled inside the
    // sender's call.
    int const fill = h.get_data_fill();
    int const n = tcp_send(socket_.get_fd(), h[0], fill);
    if (n == fill) {
        // sent whole: the emptied buffer stays with the caller's handle
        h.set_data_fill(0);
        return true;
    }
    if (n > 0) {
        std::memmove(h[0], h[n], static_cast<std::size_t>(fill - n));
        h.set_data_fill(fill - n);
    }
    return false;
}

void connection_client::send_queued() {
    buffers::handle h(pool_);
    while (state_ == connection_up && queue_.try_pop_front(h)) {
        int const fill = h.get_data_fill();
        int const n = tcp_send(socket_.get_fd(), h[0], fill);
        int const e = errno;
        if (n == fill) {
            h.release();
            if (queue_.size() <= resume_queued)
                set_backoff(false);
            continue;
        }
        if (n >= 0) {
            // the unsent tail waits at the front
            std::memmove(h[0], h[n], static_cast<std::size_t>(fill - n));
            h.set_data_fill(fill - n);
            queue_.push_front(h);
            return;
        }
        if (try_again(e)) {
            queue_.push_front(h);
            return;
        }
        h.release();
        connection_error();
        return;
    }
}

bool connection_client::writable() {
    if (event_generation_ != generation_)
        return true;
    if (state_ == connection_connecting) {
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(socket_.get_fd(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            pending = errno;
        if (pending != 0)
            connection_error();
        else
            now_connected();
        return true;
    }
    if (state_ == connection_up)
        send_queued();
    return true;
}

bool connection_client::errored() {
    connection_error();
    return true;
}

}  // namespace lum::serial
