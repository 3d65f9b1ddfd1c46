// The endpoint's network side: restart, the thread "dnp3 " and its loop,
// accepting, receiving, sending and connections out.
#include <cxxabi.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "lum/dnp3/connection_id.h"
#include "lum/tcpip/error.h"
#include "qv/zel/dnp3/endpoint.h"

namespace qv::zel::dnp3 {

namespace {

// Indexes into sockets_: the listener, the UDP socket, then one socket for each of the four
// sessions. Session s uses index 2 + s, so the last one is 5.
constexpr int listener = 0;
constexpr int udp = 1;
constexpr int first_session_socket = 2;
constexpr int socket_count = 6;
constexpr int backlog = 5;
constexpr int poll_ms = 100;
constexpr std::uint64_t tick_ms = 100;
constexpr unsigned long restart_wait_us = 1000000;
constexpr unsigned long crash_wait_us = 5000000;
// 50 idle passes of 100 ms make about 5 seconds between two checks; traffic that wakes poll sooner
// makes it less.
constexpr std::uint64_t check_every = 50;        // passes
constexpr unsigned long connect_limit_s = 60;
constexpr std::size_t most_frames = 21;
constexpr auto restart_request_limit = std::chrono::seconds(30);
// poll reports these whether or not they are asked for, so events_wanted does not list them.
constexpr short error_events = POLLERR | POLLHUP | POLLNVAL;

char const* const prefix = "qv::brevo::dnp3: ";

// Without a valid local address the host is 0, which binds to all interfaces. Port 0, used for
// connections out, lets the system pick one.
lum::tcpip::address bind_address(lum::tcpip::address const& local, int port) {
    return lum::tcpip::address(local.is_valid() ? local.get_host_address() : 0,
                               static_cast<unsigned short>(port));
}

}  // namespace

// Sockets can be replaced only before the start, since sessions hold plain pointers to them. With
// a bad index or a late call nothing changes and the socket passed in is destroyed.
void endpoint::use_socket(int index, std::unique_ptr<lum::tcpip::socket> s) {
    if (index >= 0 && index < socket_count && !started_)
        sockets_[index] = std::move(s);
}

// ---------------------------------------------------------------- restart

void endpoint::restart() {
    // The endpoint's own thread would wait for itself until the limit, and without a living thread
    // nobody would answer, so in both cases the restart runs right here.
    if (!thread_alive_ || std::this_thread::get_id() == thread_id_) {
        run_restart();
        return;
    }
    // The sockets are the thread's: ask it, and wait until it has run.
    restarts_.ask_and_wait(restart_request_limit);
}

void endpoint::serve_restart_request() {
    if (restarts_.take())
        run_restart();
}

// Takes a fresh copy of the settings, stops, closes the sockets, empties the request queue and
// reopens what the mode needs. The loop works from served_, so a changed setting waits for the
// next restart. With mode off running_ stays false and the loop only waits for requests.
void endpoint::run_restart() {
    served_ = data_.copy();
    {
        lum::os::mutex_guard g(mutex_);
        running_ = false;
    }
    for (int i = 0; i < socket_count; ++i)
        close_socket(i);
    {
        // A queued request names its channel by its place in the old list of masters, which the
        // new settings may have changed.
        lum::os::mutex_guard g(mutex_);
        requests_.clear();
    }
    if (served_.mode != off) {
        try {
            clocks_.wait(restart_wait_us);
            // Sessions point into sockets_, so they are freed before the same sockets open again.
            for (auto& s : sessions_)
                s.reset();
            env_.loopback_check("DNP3: ", false, served_.use_loopback, local_);
            lum::tcpip::address const here = bind_address(local_, served_.listen.get_host_port());
            // Only these two modes listen for TCP; the UDP socket below is opened in each mode but
            // off.
            if (served_.mode == tcp_and_udp || served_.mode == connect_out) {
                sock(listener).open(lum::tcpip::ipv4, lum::tcpip::tcp);
                sock(listener).set_option(lum::tcpip::reuse_address, true);
                // A connection can be gone between poll and accept, and a blocking accept would
                // then hold up the whole loop.
                sock(listener).set_nonblocking(true);
                sock(listener).bind(here);
                sock(listener).listen(backlog);
            }
            sock(udp).open(lum::tcpip::ipv4, lum::tcpip::udp);
            sock(udp).set_option(lum::tcpip::reuse_address, true);
            sock(udp).set_nonblocking(true);
            sock(udp).bind(here);
            configure_channels();
            outstation_.set_unsolicited_default_state(served_.unsolicited_default);
        } catch (lum::tcpip::error const& e) {
            std::cout << prefix << "exception: " << e << std::endl;
        }
        // Reached after a failed open too: the loop then serves whatever is open, as gather skips
        // sockets without a descriptor.
        lum::os::mutex_guard g(mutex_);
        running_ = true;
    }
    // Also called for mode off and after a failed open, so a thread waiting in restart() is
    // released once the attempt is over.
    restarts_.done();
}

// ---------------------------------------------------------------- the loop

void endpoint::thread_loop() {
    // The id is set before the flag, because restart() compares the id once it has seen the flag.
    thread_id_ = std::this_thread::get_id();
    thread_alive_ = true;
    for (;;) {
        try {
            serve();
        } catch (abi::__forced_unwind&) {
            // With glibc, cancelling a thread unwinds it with this exception, and a handler that
            // swallows it aborts the process.
            throw;
        } catch (lum::tcpip::error const& e) {
            std::cout << prefix << "exception " << e << std::endl;
        } catch (...) {
            std::cout << prefix << "UHE" << std::endl;
        }
        std::cout << prefix << "finished" << std::endl;
        // DNP3 would be dead until a reboot: start again after a pause.
        clocks_.wait(crash_wait_us);
        // Forgotten before the restart, not after: an earlier request is answered by the restart
        // below, while one that arrives during it stays set and gets its own.
        restarts_.forget();
        run_restart();
        std::cout << prefix << "restarted" << std::endl;
    }
}

// The open sockets, packed to the front for poll. With only the listener and session 1's socket
// open, n is 2 and owner starts 0, 3.
struct endpoint::poll_set {
    pollfd fds[socket_count];
    int owner[socket_count];   // which of the six sockets each is
    int n = 0;
};

// Each pass takes a restart request, looks after connections out, polls, ticks the outstation and
// then serves the ready sockets. When poll fails it returns, and thread_loop pauses and restarts.
void endpoint::serve() {
    std::uint64_t last_tick = clocks_.monotonic_ms();
    std::uint64_t pass = 0;
    for (;;) {
        serve_restart_request();
        if (!running()) {
            restarts_.wait(std::chrono::microseconds(clocks_.idle_us));
            continue;
        }
        check_connect(pass);
        poll_set set;
        gather(set);
        ++pass;
        int const ready = ::poll(set.fds, static_cast<nfds_t>(set.n), poll_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;   // a failed poll ends the serving
        }
        tick_when_due(ready == 0, last_tick);
        // The tick, or a socket served earlier in this pass, may have closed this one, so its
        // events count only while it still has the descriptor that was polled.
        for (int k = 0; k < set.n; ++k)
            if (set.fds[k].revents && sock(set.owner[k]).get_fd() == set.fds[k].fd)
                serve_ready(set.owner[k], set.fds[k].revents);
        ++passes_done_;
        if (pass_hook_)
            pass_hook_();
    }
}

bool endpoint::running() {
    lum::os::mutex_guard g(mutex_);
    return running_;
}

void endpoint::gather(poll_set& set) const {
    for (int i = 0; i < socket_count; ++i) {
        int const fd = sockets_[i]->get_fd();
        if (fd < 0)
            continue;
        set.fds[set.n] = {fd, events_wanted(i), 0};
        set.owner[set.n] = i;
        ++set.n;
    }
}

short endpoint::events_wanted(int socket) const {
    if (socket == udp && served_.mode == udp_only)
        return POLLIN;   // datagrams go at once
    // POLLOUT is wanted only with frames queued or a connect under way. An idle connection is
    // nearly always writable, and poll would then return at once on each pass.
    short events = POLLIN;
    for (auto const& s : sessions_)
        if (s.socket == sockets_[socket].get() && (!s.frames.empty() || s.pending_channel >= 0))
            events |= POLLOUT;
    return events;
}

void endpoint::tick_when_due(bool idle_pass, std::uint64_t& last_tick) {
    std::uint64_t const now = clocks_.monotonic_ms();
    // An idle pass ticks without looking at the clock. A busy one ticks when more than 100 ms have
    // passed, so 100 is too soon and 101 is enough; steady traffic cannot hold the tick back for
    // good.
    if (!idle_pass && now - last_tick <= tick_ms)
        return;
    last_tick = now;
    tick();
}

void endpoint::serve_ready(int socket, short events) {
    if (socket == listener)
        serve_listener(events);
    else if (socket == udp)
        serve_udp(events);
    else
        serve_session_socket(socket, events);
}

void endpoint::serve_listener(short events) {
    if (events & error_events) {
        std::cout << prefix << "tcp listen error." << std::endl;
        close_socket(listener);
    } else if (events & POLLIN) {
        new_tcp_connection(listener);
    }
}

void endpoint::serve_udp(short events) {
    if (events & error_events) {
        std::cout << prefix << "udp socket error." << std::endl;
        close_socket(udp);
    } else if (events & POLLIN) {
        if (served_.mode == udp_only)
            udp_data_received(udp);
        else
            udp_broadcast_data_received(udp);
    }
}

// A master's connection: errors end it; a connection out that completes
// is handed to the outstation; queued frames go before what came in.
void endpoint::serve_session_socket(int socket, short events) {
    // An open socket that no session points to has no link to take its data, so it is closed.
    int const s = session_of(sockets_[socket].get());
    if (s < 0) {
        close_socket(socket);
        return;
    }
    // A connection out that was refused ends here as well, since poll reports an error for it.
    if (events & error_events) {
        drop_session(s);
        return;
    }
    if (events & POLLOUT) {
        if (sessions_[s].pending_channel >= 0) {
            // Writable means the connect has ended, well or badly, and the handler finds out
            // which. Input waits for the next pass.
            connect_post_handler(s);
            return;
        }
        if (!tcp_transmit_handler(s)) {
            drop_session(s);
            return;
        }
    }
    if (events & POLLIN)
        tcp_data_received(socket, s);
}

void endpoint::tick() {
    outstation_.tick();
    // UDP peers have no connection to lose, so the link check is skipped for them.
    if (served_.mode == udp_only)
        return;
    for (int s = 0; s < session_count; ++s)
        if (!sessions_[s].is_free() && !outstation_.check_datalink(s))
            drop_session(s);
}

// ---------------------------------------------------------------- sessions

void endpoint::close_socket(int index) {
    if (sockets_[index] && sockets_[index]->get_fd() >= 0)
        sockets_[index]->close();
}

int endpoint::session_of(lum::tcpip::socket const* s) const {
    for (int i = 0; i < session_count; ++i)
        if (sessions_[i].socket == s)
            return i;
    return -1;
}

void endpoint::drop_session(int s) {
    session& x = sessions_[s];
    // All UDP peers share one socket; closing it for one of them would cut off the others.
    if (x.socket && x.socket != sockets_[udp].get())
        x.socket->close();
    x.socket = nullptr;
    x.pending_channel = -1;
    // one master's frames never go to the next
    x.frames.clear();
    outstation_.end_connection(s);
}

// The accepted descriptor belongs to this method until attach hands it to a session's socket, so
// each refusal has to close it here. With session 0 busy and session 1 free, the connection goes
// to socket 3.
void endpoint::new_tcp_connection(int socket) {
    lum::tcpip::address peer;
    int const fd = sock(socket).accept(peer);
    if (fd < 0)
        return;
    if (served_.masters_only && !is_master_address(peer)) {
        ::close(fd);
        return;
    }
    for (int s = 0; s < session_count; ++s) {
        if (!sessions_[s].is_free())
            continue;
        lum::tcpip::socket& own = sock(first_session_socket + s);
        close_socket(first_session_socket + s);
        own.attach(fd, lum::tcpip::tcp, false, 0);
        own.set_nonblocking(true);
        sessions_[s].socket = &own;
        sessions_[s].peer = peer;
        sessions_[s].frames.clear();
        sessions_[s].last_activity = clocks_.uptime();
        // An accepted connection has no channel of its own, hence -1 where a connection out passes
        // its channel.
        outstation_.new_connection(s, true, -1);
        return;
    }
    ::close(fd);
}

void endpoint::tcp_data_received(int socket, int s) {
    int const n = sock(socket).read(rx_, sizeof rx_);
    // EAGAIN means there was nothing to read after all, and the session stays. A result of 0 means
    // the master closed its side.
    if (n < 0 && errno == EAGAIN)
        return;
    if (n <= 0) {
        drop_session(s);
        return;
    }
    lum::dnp3::Bytes bytes(rx_, rx_ + n);
    std::string id;
    lum::dnp3::generate_tcp_id(sessions_[s].peer, id);
    sessions_[s].last_activity = clocks_.uptime();
    outstation_.receive(s, bytes, id);
}

int endpoint::read_datagram(int socket, lum::tcpip::address& sender) {
    int const n = sock(socket).read(rx_, sizeof rx_, sender);
    if (n < 0 && errno == EAGAIN)
        return 0;
    if (n <= 0) {
        std::cout << prefix << "udp socket read error: " << n << std::endl;
        close_socket(socket);
        return 0;
    }
    return n;
}

bool endpoint::is_master_address(lum::tcpip::address const& peer) const {
    for (auto const& m : served_.masters)
        if (m.address.is_valid() && m.address.get_host_address() == peer.get_host_address())
            return true;
    return false;
}

void endpoint::udp_broadcast_data_received(int socket) {
    lum::tcpip::address sender;
    int const n = read_datagram(socket, sender);
    if (n == 0)
        return;
    lum::dnp3::Bytes bytes(rx_, rx_ + n);
    std::string id;
    lum::dnp3::generate_tcp_id(sender, id);
    // the shared link never becomes a channel's (the outstation keeps
    // each channel's own link)
    outstation_.receive(shared_link, bytes, id);
}

// A datagram goes to each session that already has this sender as its peer. An unknown sender
// takes over the unreserved session with the oldest activity: with 50, 20, 20 and 90 that is
// session 1, the first of the equal ones.
void endpoint::udp_data_received(int socket) {
    lum::tcpip::address sender;
    int const n = read_datagram(socket, sender);
    if (n == 0)
        return;
    std::string id;
    lum::dnp3::generate_udp_id(sender, id);
    unsigned long const now = clocks_.uptime();
    bool matched = false;
    for (int s = 0; s < session_count; ++s) {
        if (!(sessions_[s].peer == sender) || sessions_[s].socket != sockets_[udp].get())
            continue;
        matched = true;
        sessions_[s].last_activity = now;
        lum::dnp3::Bytes bytes(rx_, rx_ + n);
        outstation_.receive(s, bytes, id);
    }
    if (matched)
        return;
    if (served_.masters_only && !is_master_address(sender))
        return;
    int oldest = -1;
    for (int s = 0; s < session_count; ++s)
        if (!sessions_[s].persistent &&
            (oldest < 0 || sessions_[s].last_activity < sessions_[oldest].last_activity))
            oldest = s;
    // All sessions are reserved for persistent masters, so the datagram is dropped.
    if (oldest < 0)
        return;
    session& x = sessions_[oldest];
    outstation_.new_connection(oldest, false, -1);
    x.socket = sockets_[udp].get();
    x.peer = sender;
    x.frames.clear();
    x.last_activity = now;
    lum::dnp3::Bytes bytes(rx_, rx_ + n);
    outstation_.receive(oldest, bytes, id);
}

// ---------------------------------------------------------------- sending

void endpoint::transmit_handler(int link, lum::dnp3::Lpdu const& frame) {
    if (link < 0 || link >= session_count)
        return;   // the shared link never sends
    session& x = sessions_[link];
    if (!x.socket || x.socket->get_fd() < 0)
        return;
    lum::dnp3::Bytes const& bytes = frame.getBytes();
    // Datagrams are written at once. TCP frames wait in the session until poll finds the
    // connection writable, so a slow master does not hold up the caller.
    if (served_.mode == udp_only) {
        std::size_t const size = std::min(bytes.size(), sizeof tx_);
        std::copy(bytes.begin(), bytes.begin() + static_cast<long>(size), tx_);
        x.socket->write(tx_, static_cast<int>(size), x.peer);
        return;
    }
    // With 21 frames waiting, the 22nd ends the whole connection instead of being left out of the
    // stream.
    if (x.frames.size() >= most_frames) {
        drop_session(link);
        return;
    }
    x.frames.push_back(bytes);
}

// Sends at most one frame per call. False means the write failed and the caller must drop the
// session. Whatever was not sent returns to the front of the queue, which keeps the bytes in
// order.
bool endpoint::tcp_transmit_handler(int s) {
    session& x = sessions_[s];
    if (!x.socket || x.socket->get_fd() < 0 || x.frames.empty())
        return true;
    lum::dnp3::Bytes frame = std::move(x.frames.front());
    x.frames.pop_front();
    std::size_t const size = std::min(frame.size(), sizeof tx_);
    std::copy(frame.begin(), frame.begin() + static_cast<long>(size), tx_);
    int const n = x.socket->write(tx_, static_cast<int>(size));
    if (n < 0 && errno == EAGAIN) {
        x.frames.push_front(std::move(frame));
        return true;
    }
    if (n < 0)
        return false;
    // Of a frame of 292 bytes with 100 written, the other 192 become the new front and go out
    // next.
    if (static_cast<std::size_t>(n) < frame.size()) {
        frame.erase(frame.begin(), frame.begin() + n);
        x.frames.push_front(std::move(frame));
    }
    return true;
}

// ---------------------------------------------------------------- connections out

void endpoint::connect_handler(int channel, bool withdraw) {
    if (served_.mode != connect_out)
        return;
    // The request is only queued here, as sessions and sockets belong to the loop; check_connect
    // takes it up.
    lum::os::mutex_guard g(mutex_);
    requests_.push_back({channel, withdraw});
}

void endpoint::check_connect(std::uint64_t pass) {
    unsigned long const now = clocks_.uptime();
    // Connects under way for more than 60 seconds are given up. As this is looked at only on each
    // 50th pass, one can last a little longer.
    if (pass % check_every == 0) {
        for (int s = 0; s < session_count; ++s)
            if (sessions_[s].pending_channel >= 0 && now - sessions_[s].last_activity > connect_limit_s)
                drop_session(s);
        if (env_.loopback_check("DNP3: ", true, served_.use_loopback, local_)) {
            run_restart();
            return;
        }
    }
    // The requests are swapped out so that the lock is not held during the calls to the sockets
    // and the outstation; connect_handler takes the same lock.
    std::vector<connect_control> todo;
    {
        lum::os::mutex_guard g(mutex_);
        todo.swap(requests_);
    }
    std::size_t done = 0;
    for (; done < todo.size(); ++done) {
        connect_control const r = todo[done];
        // Only a connect still under way is withdrawn: once established, a session has
        // pending_channel -1 and does not match the channel.
        if (r.withdraw) {
            for (int s = 0; s < session_count; ++s)
                if (sessions_[s].pending_channel == r.channel)
                    drop_session(s);
            continue;
        }
        bool already = false;
        for (auto const& s : sessions_)
            if (s.pending_channel == r.channel)
                already = true;
        if (already)
            continue;
        int free = -1;
        for (int s = 0; s < session_count && free < 0; ++s)
            if (sessions_[s].is_free())
                free = s;
        if (free < 0)
            break;   // waits for a later pass
        auto const persistent = served_.persistent_masters();
        // A channel is an index into this list, so with two masters only 0 and 1 are valid. Other
        // requests are dropped, not kept for later.
        if (r.channel < 0 || static_cast<std::size_t>(r.channel) >= persistent.size())
            continue;
        session& x = sessions_[free];
        lum::tcpip::socket& own = sock(first_session_socket + free);
        close_socket(first_session_socket + free);
        x.frames.clear();
        x.pending_channel = r.channel;
        x.last_activity = now;
        x.peer = persistent[static_cast<std::size_t>(r.channel)].address;
        x.socket = &own;
        try {
            own.open(lum::tcpip::ipv4, lum::tcpip::tcp);
            own.set_nonblocking(true);
            own.bind(bind_address(local_, 0));
            own.connect(x.peer);
            outstation_.new_connection(free, true, r.channel);
            x.pending_channel = -1;
        } catch (lum::tcpip::error const& e) {
            // A nonblocking connect normally reports EINPROGRESS; the session then stays taken and
            // pending until its socket becomes writable. Other errors free it at once.
            if (e.code() != EINPROGRESS) {
                x.pending_channel = -1;
                drop_session(free);
            }
        }
    }
    if (done < todo.size()) {
        // The rest goes back ahead of newer requests. If A takes the last free session, B and C
        // wait in front of a D queued meanwhile.
        lum::os::mutex_guard g(mutex_);
        requests_.insert(requests_.begin(), todo.begin() + static_cast<long>(done), todo.end());
    }
}

void endpoint::connect_post_handler(int s) {
    session& x = sessions_[s];
    int pending = 0;
    socklen_t length = sizeof pending;
    int const fd = x.socket ? x.socket->get_fd() : -1;
    // A writable socket does not prove success: SO_ERROR holds the result of the connect, and only
    // 0 makes it a connection for the channel.
    if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0) {
        outstation_.new_connection(s, true, x.pending_channel);
        x.pending_channel = -1;
        return;
    }
    x.pending_channel = -1;
    drop_session(s);
}

}  // namespace qv::zel::dnp3
