/*
 * Copies bytes both ways between one TCP connection and one serial device, with one thread per
 * direction running the same loop. A connection comes in through accept or is made by the network
 * thread in client_connect; once both descriptors are open the session is live and the threads
 * copy blocks without the mutex. The first thread to fail calls end_session, which marks the
 * session ended and breaks the other's waits, and the last to leave its loop closes the
 * descriptors. The mutex guards the session state and is taken again by threads that already hold
 * it, so it has to be recursive.
 */
#include "lum/serserver/service.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "lum/platform/tty.h"
#include "lum/serserver/closing_delay.h"
#include "lum/tcpip/error.h"

namespace lum::serserver {

namespace {

constexpr int largest_count = 255;         // minimum bytes and inter-byte time
constexpr int tenth_ms = 100;              // one tenth of a second
constexpr int poll_slice_ms = 1000;        // longest wait of one serial poll
constexpr unsigned long thread_end_limit_us = 5000000;
constexpr unsigned long thread_end_poll_us = 1000;

void print(serserver_params const& p, char const* text) {
    std::cout << "serserver " << p.name << ": " << text << std::endl;
}

// A copying thread's body: an exception other than a socket error ends
// the thread with its two lines.
template <typename Body>
void run_guarded(char const* thread, Body body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        // glibc cancels a thread by unwinding it with this exception and aborts the process if a
        // handler swallows it.
        throw;
    } catch (...) {
        std::cout << thread << " thread error: error code is 'UHE'" << std::endl;
        std::cout << thread << " thread error: unexpected termination." << std::endl;
    }
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Any number but 6, 7 and 8 gives five bits.
tcflag_t character_size(int bits) {
    switch (bits) {
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return CS5;
    }
}

}  // namespace

// The threads get this object only in the body, when all members, wake_fd_ included, have been
// built. If eventfd fails, wake_fd_ is -1, which poll ignores; an ended session is then noticed
// when a poll slice runs out, at most 1000 ms later. A name "port1" gives the thread names "ssNp"
// and "ssTp".
service::service(serserver_params& params, int priority, timing const& waits)
    : tcp_server("SSList", backlog), params_(params), priority_(priority), waits_(waits),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    std::string const first = params.name.substr(0, 1);
    net_thread_.insert("ssN" + first, *this, &service::tcp_rx_thread, priority, thread_stack, 0);
    term_thread_.insert("ssT" + first, *this, &service::term_rx_thread, priority, thread_stack,
                        0);
}

// The session ends before quit_ is set, and wake_fd_ is closed after the threads have been
// stopped, because their polls use it. Virtual calls made from here reach this class's own do_
// versions, so a subclass that overrides them has to call stop in its own destructor.
service::~service() {
    stop();
    tcp_server::stop();
    {
        lum::os::mutex_guard g(mutex_);
        // Set under the mutex, so a thread cannot test quit_, miss the signal and then wait
        // without limit.
        quit_ = true;
        network_rx_.wake.signal();
        serial_rx_.wake.signal();
    }
    lum::os::thread_stop(net_thread_, thread_end_limit_us, thread_end_poll_us);
    lum::os::thread_stop(term_thread_, thread_end_limit_us, thread_end_poll_us);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

// The caller holds the mutex exactly once; a second hold would survive the unlock here and keep
// the threads from becoming idle. With pauses of 250 ms, 100 checks last 25 s and accept's 50 last
// 12.5 s. Other state may have changed by the time this returns.
template <typename Ready>
bool service::wait_until(int checks, Ready ready, bool break_socket) {
    for (int i = 0; i < checks; ++i) {
        if (ready())
            return true;
        // Repeated at each check, because the network thread may have opened a new socket while
        // the mutex was free.
        if (break_socket)
            shutdown_socket();
        mutex_.unlock();
        waits_.pause();
        mutex_.lock();
    }
    return ready();
}

// Makes a blocked read or write on the socket return, while the descriptor stays open until it is
// closed elsewhere.
void service::shutdown_socket() {
    int const fd = socket_.get_fd();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool service::idle() {
    lum::os::mutex_guard g(mutex_);
    return network_rx_.idle && serial_rx_.idle;
}

lum::tcpip::address service::peer() {
    lum::os::mutex_guard g(mutex_);
    return params_.peer;
}

bool service::start() {
    {
        lum::os::mutex_guard g(mutex_);
        if (params_.run_state == run_started)
            return true;
        lum::tcpip::address const& a = params_.address;
        // The address has two meanings. A client connects to it and needs both host and port; a
        // listener binds its port and takes the host as the one peer allowed, where 0 admits any.
        if (!a.is_valid() || a.get_host_port() == 0 || (!params_.listen && a.get_host_address() == 0))
            return false;
        client_mode_ = !params_.listen;
        params_.network_bytes = 0;
        params_.serial_bytes = 0;
        if (client_mode_) {
            params_.network_state = net_trying;
            params_.attempts = 0;
            peer_address_ = a;
            // An earlier client run may still be inside a connect. Its socket is shut down until
            // the network thread is back in its wait, or the signal below would find nobody
            // waiting.
            if (!wait_until(start_checks, [this] { return network_rx_.idle; }, true)) {
                print(params_, "timeout waiting for tcp to close.");
                params_.run_state = run_stopped;
                return false;
            }
            params_.run_state = run_started;
            // The network thread may be waiting without a limit and would not notice the new state
            // by itself.
            network_rx_.wake.signal();
            return true;
        }
        listen_address_ = lum::tcpip::address(0ul, a.get_host_port());
        allowed_host_ = a.get_host_address();
    }
    // Without the service's mutex: closing waits for the listener thread,
    // which may be waiting for the mutex in accept (refused while stopped).
    try {
        tcp_server::close();
        tcp_server::open(priority_, thread_stack, listen_address_, true, true);
    } catch (...) {
        lum::os::mutex_guard g(mutex_);
        params_.network_state = net_none;
        return false;
    }
    lum::os::mutex_guard g(mutex_);
    params_.network_state = net_listening;
    params_.run_state = run_started;
    return true;
}

void service::stop() {
    bool listener = false;
    {
        lum::os::mutex_guard g(mutex_);
        if (params_.run_state == run_stopped)
            return;
        // accept and client_connect test this state under the mutex, so it changes before the
        // listener and the session are taken down.
        params_.run_state = run_stopped;
        params_.network_state = net_none;
        params_.connect_time = 0;
        params_.network_bytes = 0;
        params_.serial_bytes = 0;
        listener = !client_mode_;
    }
    if (listener) {
        // Whatever the closing throws, the session below still has to be ended.
        try {
            tcp_server::close();
        } catch (...) {
        }
    }
    lum::os::mutex_guard g(mutex_);
    end_session();
    // The threads need time to return to their waits; a timeout is only reported, and the state is
    // already stopped.
    if (!wait_until(start_checks, [this] { return idle_without_session(); }, true))
        print(params_, "timeout waiting for server to close.");
}

void service::close_all() {
    lum::os::mutex_guard g(mutex_);
    params_.network_state = net_none;
}

// Owns fd from the start: each early return closes it, directly before attach and through socket_
// afterwards.
void service::accept(int fd, lum::tcpip::address& peer) {
    lum::os::mutex_guard g(mutex_);
    if (params_.run_state != run_started || quit_) {
        ::close(fd);
        return;
    }
    // Only the host is compared, since a peer's port usually differs from one connection to the
    // next.
    if (allowed_host_ != 0 && peer.get_host_address() != allowed_host_) {
        print(params_, ("connect from " + peer.get_addr_port_str() + " refused.").c_str());
        ::close(fd);
        return;
    }
    // A running session wins unless accept_new is set. Then the newcomer replaces it, and the wait
    // below lets the old threads leave before socket_ and serial_fd_ are filled again.
    if (session_open()) {
        if (!params_.accept_new) {
            ::close(fd);
            return;
        }
        end_session();
    }
    if (!wait_until(accept_checks, [this] { return idle_without_session(); }, false)) {
        print(params_, "timeout waiting for tcp and term to close.");
        ::close(fd);
        return;
    }
    try {
        socket_.attach(fd, lum::tcpip::tcp, false, 0);
    } catch (lum::tcpip::error const&) {
        print(params_, ("connect from " + peer.get_addr_port_str() + " failed.").c_str());
        ::close(fd);
        return;
    }
    try {
        // Session reads have no time limit, so keep-alive probes are what makes them fail when a
        // peer vanishes silently.
        socket_.set_option(lum::tcpip::keep_alive, true);
    } catch (lum::tcpip::error const&) {
        print(params_, ("connect from " + peer.get_addr_port_str() + " failed.").c_str());
        socket_.close();
        return;
    }
    params_.peer = peer;
    // Comes before the signals, since session_live wants both descriptors and a thread woken
    // earlier would go back to waiting.
    if (!open_serial()) {
        print(params_, "failed to open serial port.");
        socket_.close();
        return;
    }
    params_.network_state = net_connected;
    params_.connect_time = waits_.now();
    network_rx_.wake.signal();
    serial_rx_.wake.signal();
}

// Makes one attempt; await_session decides on the next. The mutex must be free on entry, because
// wait_until releases a single hold, and it is free again during the connect so that stop can shut
// the socket down.
void service::client_connect() {
    {
        lum::os::mutex_guard g(mutex_);
        if (!wait_until(start_checks, [this] { return serial_rx_.idle; }, false))
            print(params_, "connect failed waiting for term close.");
        try {
            socket_.open(lum::tcpip::ipv4, lum::tcpip::tcp);
        } catch (...) {
            try {
                socket_.close();
            } catch (...) {
            }
            ++params_.attempts;
            return;
        }
    }
    // An attempt lasts at most one retry time, so a stop never waits on a
    // peer that does not answer; the session's reads then wait without limit.
    bool connected = true;
    try {
        socket_.set_recv_timeout(static_cast<unsigned long>(params_.retry_time) * waits_.second_us);
        socket_.connect(peer_address_);
        socket_.set_recv_timeout(0);
    } catch (...) {
        connected = false;
    }
    lum::os::mutex_guard g(mutex_);
    // The service may have been stopped during the connect, so even a connection that succeeded is
    // dropped then. Only a failed attempt is counted.
    if (!connected || params_.run_state != run_started || quit_) {
        try {
            socket_.close();
        } catch (...) {
        }
        if (!connected)
            ++params_.attempts;
        return;
    }
    if (!open_serial())
        print(params_, "failed to open serial port.");
    try {
        socket_.set_option(lum::tcpip::keep_alive, true);
    } catch (lum::tcpip::error const&) {
    }
    serial_rx_.wake.signal();
    params_.network_state = net_connected;
    params_.connect_time = waits_.now();
}

// Does nothing without a session and may run twice for the same one: the first thread to fail
// marks it and wakes the other, and the second, passing through here in turn, finds nobody copying
// and gets the descriptors closed.
void service::end_session() {
    lum::os::mutex_guard g(mutex_);
    if (!session_open())
        return;
    params_.network_state = net_none;
    ended_ = true;
    shutdown_socket();
    if (wake_fd_ >= 0) {
        std::uint64_t const one = 1;
        // The eventfd stays readable until it is read, so a thread that starts its poll only after
        // this write still returns at once.
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    params_.network_bytes = 0;
    params_.serial_bytes = 0;
    release_if_unused();
}

void service::release_if_unused() {
    if (network_rx_.copying || serial_rx_.copying)
        return;
    if (serial_fd_ >= 0) {
        int const old = serial_fd_;
        // Drops output the device has not sent yet, which the close could otherwise wait for.
        do_tcflush(old, TCIOFLUSH);
        serial_fd_ = -1;
        do_close(old);
    }
    try {
        socket_.close();
    } catch (...) {
    }
    if (wake_fd_ >= 0) {
        std::uint64_t drained = 0;
        // One read returns the sum of the writes and resets it: two calls of end_session leave 2,
        // and a count left behind would cut short the polls of the next session.
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &drained, sizeof drained);
    }
    // Cleared only when no thread copies, so none can miss the end of its session.
    ended_ = false;
}

// serial_fd_ is set only after the attributes have been applied, so a failure leaves it at -1 and
// the session cannot go live.
bool service::open_serial() {
    lum::os::mutex_guard g(mutex_);
    if (serial_fd_ >= 0) {
        do_close(serial_fd_);
        serial_fd_ = -1;
    }
    int const fd = do_open(params_.device.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    termios t{};
    if (do_tcgetattr(fd, &t) != 0) {
        do_close(fd);
        return false;
    }
    int const flow = params_.flow;
    // The mode words are overwritten but the control characters read above are kept, apart from
    // VMIN and VTIME. With no input mapping here and c_lflag 0, bytes pass unchanged, except the
    // XON/XOFF characters when IXON is set.
    t.c_iflag = IGNBRK;
    if (flow == flow_xon_xoff || flow == flow_both)
        t.c_iflag |= IXON | IXOFF;
    t.c_oflag = ONOCR;
    t.c_cflag = CREAD | character_size(params_.bits);
    if (params_.stop == 2)
        t.c_cflag |= CSTOPB;
    // Any value other than none and odd gives even parity.
    if (params_.parity != parity_none) {
        t.c_cflag |= PARENB;
        if (params_.parity == parity_odd)
            t.c_cflag |= PARODD;
    }
    // CLOCAL makes the line ignore carrier. With RTS/CTS it is left out, so a lost carrier can
    // hang the line up, which do_read sees as the end of input.
    if (flow == flow_rts_cts || flow == flow_both)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag |= CLOCAL;
    t.c_lflag = 0;
    // The limits are written back to the settings: 0 becomes 1 and 300 becomes 255. do_read relies
    // on a minimum of at least 1 that fits its buffer.
    params_.minimum_bytes = clamp(params_.minimum_bytes, 1, largest_count);
    params_.inter_byte_time = clamp(params_.inter_byte_time, 0, largest_count);
    // do_read applies the minimum count and the gap itself with poll, so the driver only has to
    // report whatever has come.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // speed_code holds a termios speed code such as B9600, not a number of bits per second.
    cfsetispeed(&t, static_cast<speed_t>(params_.speed_code.load()));
    cfsetospeed(&t, static_cast<speed_t>(params_.speed_code.load()));
    if (do_tcsetattr(fd, TCSANOW, &t) != 0) {
        do_close(fd);
        return false;
    }
    set_no_closing_delay(fd);
    serial_fd_ = fd;
    return true;
}

void service::tcp_rx_thread() { receive_loop(network_to_serial); }

void service::term_rx_thread() { receive_loop(serial_to_network); }

void service::receive_loop(direction d) {
    receiver& r = receiver_of(d.source);
    run_guarded(d.thread, [&] {
        for (;;) {
            int fd = -1;
            {
                lum::os::mutex_guard g(mutex_);
                if (!await_session(d.source, r))
                    return;
                // Set in the same hold of the mutex that found the session live. Until it is
                // cleared, release_if_unused closes nothing, so fd stays valid through the
                // unlocked copying.
                r.copying = true;
                fd = serial_fd_;
            }
            while (copy_block(d, fd, r.buffer)) {
            }
            lum::os::mutex_guard g(mutex_);
            // Cleared before end_session, which would otherwise count this thread as still copying
            // and leave the descriptors open.
            r.copying = false;
            end_session();
        }
    });
}

bool service::await_session(side source, receiver& r) {
    bool const connects = source == side::network;
    while (!session_live()) {
        if (quit_)
            return false;
        unsigned long limit = 0;   // microseconds; 0: until signalled
        if (connects) {
            // For a client the wait doubles as the retry timer: after a session ends, the next
            // connect comes one retry time later unless a signal cuts it short.
            if (params_.run_state == run_started && client_mode_) {
                params_.network_state = net_waiting;
                limit = static_cast<unsigned long>(params_.retry_time) * waits_.second_us;
            } else {
                params_.network_state = net_none;
            }
        }
        // True only during the wait, so whoever sees it under the mutex knows that this thread is
        // using neither descriptor.
        r.idle = true;
        r.wake.wait(limit, &mutex_);
        r.idle = false;
        if (!connects)
            continue;
        if (quit_)
            return false;
        // A timeout and a signal both lead here, and the state may have changed during the wait.
        if (params_.run_state == run_started && client_mode_) {
            mutex_.unlock();
            client_connect();
            mutex_.lock();
        }
    }
    return true;
}

bool service::copy_block(direction d, int fd, unsigned char* buffer) {
    int const n = read_block(d.source, fd, buffer);
    // 0 is the peer's orderly close and -1 a failure; both end the session.
    if (n < 1)
        return false;
    auto& counted = d.source == side::network ? params_.network_bytes : params_.serial_bytes;
    // Counted before the write, so a block whose write fails is included.
    counted += static_cast<unsigned>(n);
    return write_block(d.sink, fd, buffer, n);
}

int service::read_block(side source, int fd, unsigned char* buffer) {
    if (source == side::serial)
        return do_read(fd, buffer, block_size);
    try {
        return socket_.read(buffer, block_size);
    } catch (lum::tcpip::error const&) {
        return -1;
    }
}

bool service::write_block(side sink, int fd, unsigned char* data, int size) {
    if (sink == side::serial)
        return write_serial(fd, data, size);
    try {
        return socket_.write(data, size) == size;
    } catch (lum::tcpip::error const&) {
        return false;
    }
}

// Handles partial writes: if the device takes 500 of 2048 bytes, the next pass offers the
// remaining 1548 from data + 500.
bool service::write_serial(int fd, unsigned char* data, int size) {
    int done = 0;
    while (done < size) {
        if (ended_)
            return false;
        int const n = do_write(fd, data + done, size - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        // the line's output is full: wait until it drains or the session ends
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
        // wake_fd_ only cuts the wait short; the test of ended_ at the top of the loop decides. A
        // timeout just leads to another write.
        if (::poll(p, 2, poll_slice_ms) < 0 && errno != EINTR)
            return false;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
    return true;
}

// Applies the minimum count and the inter-byte gap with poll, so the wait can be broken. With a
// minimum of 10 and an inter_byte_time of 15 the gap is 1500 ms: after 4 bytes and silence, slices
// of 1000 and 500 ms use it up and the 4 are returned. Before the first byte the gap just starts
// over.
int service::do_read(int& fd, unsigned char* buf, int len) {
    int const copy = fd;
    int const gap_ms = params_.inter_byte_time * tenth_ms;
    int const minimum = params_.minimum_bytes;
    int remaining = gap_ms;
    int count = 0;
    while (count < minimum && fd >= 0 && !ended_) {
        // A gap of 0 still polls in slices of 1000 ms, so a block short of its minimum is returned
        // after one silent slice.
        int const slice = remaining == 0 || remaining >= poll_slice_ms ? poll_slice_ms : remaining;
        pollfd p[2] = {{copy, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int const r = waits_.wait_input(p, 2, slice);
        if (fd < 0 || ended_)
            return -1;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return r;
        }
        if (r == 0 || !(p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            remaining -= slice;
            if (remaining <= 0) {
                if (count != 0 || minimum < 1)
                    return count;
                remaining = gap_ms;
            }
            continue;
        }
        // Input is read first even when a hang-up is reported with it; bytes already collected are
        // delivered before the failure is.
        if (!(p[0].revents & POLLIN))
            return count != 0 ? count : -1;  // error or hang-up: no input will come
        // Asks for all the free room, so a block may be larger than the minimum.
        ssize_t const n = ::read(copy, buf + count, static_cast<std::size_t>(len - count));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return count != 0 ? count : -1;
        }
        if (n == 0)
            return count != 0 ? count : -1;
        count += static_cast<int>(n);
        remaining = gap_ms;
        if (count >= len)
            break;
    }
    return count;
}

int service::do_open(char const* path, int flags) {
    // Never the controlling terminal; never blocking on the carrier, and
    // writes that find the line full wait in poll, where an ended session
    // is seen.
    return lum::platform::tty::open(path, flags | O_NOCTTY | O_NONBLOCK);
}

int service::do_close(int fd) { return lum::platform::tty::close(fd); }

int service::do_tcgetattr(int fd, termios* attributes) {
    return lum::platform::tty::get_attributes(fd, *attributes);
}

int service::do_tcsetattr(int fd, int when, termios* attributes) {
    return lum::platform::tty::set_attributes(fd, when, *attributes);
}

int service::do_tcflush(int fd, int queue) { return ::tcflush(fd, queue); }

// write_serial looks at errno after a negative result, so an override has to set it as ::write
// does.
int service::do_write(int fd, unsigned char* buf, int len) {
    return static_cast<int>(::write(fd, buf, static_cast<std::size_t>(len)));
}

}  // namespace lum::serserver
