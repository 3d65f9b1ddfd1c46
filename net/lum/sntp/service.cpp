/*
 * Runs the SNTP client's single thread and the clock arithmetic around it. start() and stop()
 * change running_ under the mutex and signal the condition; the thread rests in ntpd_thread until
 * running_ is set, then run_cycle lets a poll_cycle choose servers and call back into poll_server.
 * A poll sends a request through exchange, checks the reply and sets the clock by way of
 * set_clock_utc. ntpdate takes the same path once, in the caller's thread and on a socket of its
 * own.
 */
#include "lum/sntp/service.h"

#include <cxxabi.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"
#include "lum/sntp/poll_cycle.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/error.h"

namespace lum::sntp {

namespace {

constexpr unsigned long second = 1000000;            // microseconds
constexpr unsigned long resolve_pause = 15;          // seconds
constexpr unsigned long reply_timeout = 20 * second;
constexpr unsigned long ntpdate_timeout = 5 * second;
// Bounds the loop in poll_server: a server that stays silent holds a poll for about 3 * 20 = 60 s,
// an unresolvable name for about 3 * 15 = 45 s.
constexpr int attempts_per_poll = 3;

// The assignment accepts IPv4 only and leaves sender not valid for anything else, which then
// differs from a valid server. The port is compared too, so another port of the same host is
// refused.
bool from_server(lum::tcpip::address const& server, lum::tcpip::address_base const& from) {
    lum::tcpip::address sender;
    sender = from;
    return sender == server;
}

long long monotonic_us() {
    // The seconds are widened before the multiplication, which a 32-bit time_t would overflow. 5 s
    // and 250000999 ns give 5250000.
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

service::service() : socket_("ntpd") {
    thread_.insert("ntpd ", *this, &service::ntpd_thread, 150, 4096, 0);
}

service::~service() {
    delete_commands();
    // The thread uses the socket, the condition and the mutex: it goes first.
    thread_.erase();
}

// The strings stay in servers_ until a later add overwrites them; count_ alone says which entries
// are in use.
void service::clear_ntp_servers() { count_ = 0; }

bool service::add_ntp_server(char const* name) {
    if (count_ >= max_servers)
        return false;
    // Stored unresolved: poll_server looks the name up again at each attempt. A null name still
    // takes a slot.
    servers_[count_++] = name ? name : "";
    return true;
}

bool service::add_ntp_server(lum::tcpip::address& server) {
    if (count_ >= max_servers || !server.is_valid_and_nonzero())
        return false;
    // Only the dotted address is kept; a port in server is dropped, as the polls set ntp_port
    // themselves.
    servers_[count_++] = server.get_address_str();
    return true;
}

void service::set_timezone(int minutes) { offset_ = minutes * 60; }

bool service::start(int interval, bool, bool no_step, bool relaxed) {
    if (interval <= 0)
        return false;
    lum::os::mutex_guard g(mutex_);
    // While running, new settings are ignored and the answer is still true: a change of interval
    // or flags needs stop() first. The settings are stored before running_, so the woken thread
    // finds them complete.
    if (!running_) {
        interval_ = interval;
        no_step_ = no_step;
        relaxed_ = relaxed;
        running_ = true;
        condition_.signal();
    }
    return true;
}

bool service::stop() {
    lum::os::mutex_guard g(mutex_);
    if (!running_)
        return false;
    // Cleared before the socket is closed, so that a poll whose receive ends finds the service
    // stopped at its next test.
    running_ = false;
    socket_.close();   // ends a receive in progress
    condition_.signal();
    // The thread gets 6.25 s to come to rest, looked at every 10 ms.
    for (int turn = 0; turn < 625; ++turn) {
        if (idle_)
            return true;
        // The thread needs this mutex to leave its wait and to set idle_, so it must be free
        // during the pause.
        mutex_.unlock();
        condition_.signal();
        lum::os::delay(10000);
        mutex_.lock();
    }
    std::cout << "lum::sntp::service: stop failed." << std::endl;
    return false;
}

// Does nothing here; a derived class can override it to pass the time on to another clock.
void service::set_external_clock(long) {}

bool service::valid_ntp_packet(ntp_packet_small const& reply, bool relaxed) const {
    return valid_reply(reply, relaxed);
}

timestamp service::set_timestamp() const {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        std::cout << "sntp:set_timestamp: gettimeofday: " << std::strerror(errno) << std::endl;
        return {};
    }
    // The inverse of set_clock_utc: with an offset of 3600, a system clock of 4600 is the UTC
    // second 1000.
    now.tv_sec -= offset_;   // the system clock runs in local time
    return to_timestamp(now);
}

bool service::set_clock_utc(timespec utc) {
    timespec local = utc;
    local.tv_sec += offset_;
    // A refused setting leaves the external clock alone, so the two do not drift apart through a
    // failure here.
    if (!lum::platform::set_time_of_day(local))
        return false;
    set_external_clock(static_cast<long>(local.tv_sec));
    return true;
}

bool service::set_local_clock(timestamp utc) { return set_clock_utc(to_unix(utc)); }

service::processed service::process_ntp_packet(ntp_packet_small const& reply) {
    timespec corrected{};
    // The local stamp is taken now, right after the reply was read and checked; a delay before
    // this point would enter the correction. A declined correction is kept apart from a failed
    // setting, because poll_server may answer the first with a step.
    if (!corrected_time(reply, set_timestamp(), corrected))
        return processed::out_of_window;
    return set_clock_utc(corrected) ? processed::set : processed::set_failed;
}

bool service::wait_while_running(unsigned long seconds) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Measured from the start on each turn, so a wake-up by a signal does not restart or
        // shorten the wait.
        unsigned long const gone = static_cast<unsigned long>(now.tv_sec - start.tv_sec);
        // The flag is tested and the wait entered under one lock, the one stop() holds when it
        // clears the flag; its signal cannot fall between the two.
        lum::os::mutex_guard g(mutex_);
        if (!running_)
            return false;
        if (gone >= seconds)
            return true;
        // In pieces: a 32-bit count of microseconds holds only ~4294 s.
        unsigned long const piece = std::min(seconds - gone, poll_cycle::sleep_piece);
        condition_.wait(piece * second, &mutex_);
    }
}

int service::exchange(lum::tcpip::socket& s, lum::tcpip::address const& server,
                      unsigned long timeout, ntp_packet_small& reply) {
    // A real transmit stamp: the reply must echo it as its originate,
    // so that a datagram not answering this request is refused.
    ntp_packet_small request;
    request.li_vn_mode = client_request;
    timestamp const sent = set_timestamp();
    request.set_transmit(sent);
    s.connect(server);
    // A short count gets its own code, -3, to keep it distinct from the read's -1, whose errno the
    // caller inspects.
    if (s.write(reinterpret_cast<char const*>(&request), sizeof request) !=
        static_cast<int>(sizeof request))
        return short_write;
    // A connected datagram socket still takes datagrams from anyone:
    // those from elsewhere are passed over, and the server's reply is
    // waited for until the time-out.
    long long const deadline = monotonic_us() + static_cast<long long>(timeout);
    for (;;) {
        long long const remaining = deadline - monotonic_us();
        if (remaining <= 0) {
            // Looks to the caller like a read that timed out, which poll_server counts as an
            // attempt and repeats.
            errno = EAGAIN;
            return -1;
        }
        s.set_recv_timeout(static_cast<unsigned long>(remaining));
        lum::tcpip::address_base from(lum::tcpip::ipv4);
        int const n = s.read(reinterpret_cast<char*>(&reply), sizeof reply, from);
        if (n < 0)
            return n;
        // The foreign bytes are already in reply, so callers may look at it only after a result of
        // full length.
        if (!from_server(server, from))
            continue;
        // The full length is still returned, so the caller treats this as an invalid packet and
        // not as a time-out.
        if (n == static_cast<int>(sizeof reply) && reply.originate() != sent)
            reply = ntp_packet_small();   // refused by every check
        return n;
    }
}

bool service::poll_server(char const* host, bool apply) {
    int attempts = 0;
    // A missing address, an invalid reply and a time-out use up an attempt; socket errors, short
    // writes and a failed clock setting end the poll at once.
    while (running_ && attempts < attempts_per_poll) {
        // A time-out goes round the loop with the socket still open; it is closed here before the
        // next open.
        if (socket_.get_fd() >= 0)
            socket_.close();

        lum::tcpip::address server;
        server.set_address(host);
        if (!server.is_valid_and_nonzero()) {
            if (!wait_while_running(resolve_pause))
                return false;
            ++attempts;
            continue;
        }

        try {
            socket_.open(lum::tcpip::ipv4, lum::tcpip::udp);
        } catch (lum::tcpip::error const&) {
            return false;
        }
        // A stop may have come during the name lookup or the open; the break leads to the close
        // below the loop.
        if (!running_)
            break;
        // Must follow set_address, which replaces the port with the one in the text or 0.
        server.set_port(ntp_port);

        ntp_packet_small reply;
        int n = 0;
        try {
            n = exchange(socket_, server, reply_timeout, reply);
        } catch (lum::tcpip::error const&) {
            socket_.close();
            return false;
        }
        if (n == short_write) {
            socket_.close();
            return false;
        }
        if (n == static_cast<int>(sizeof reply)) {
            socket_.close();
            if (!valid_ntp_packet(reply, relaxed_)) {
                ++attempts;
                continue;
            }
            // Without apply the poll only finds out whether the server gives a valid reply.
            if (!apply)
                return true;
            switch (process_ntp_packet(reply)) {
            case processed::set:
                return true;
            case processed::set_failed:
                return false;
            case processed::out_of_window:
                if (no_step_)
                    return false;
                // The step takes the server's transmit stamp as it is, without allowing for the
                // travel time.
                return set_local_clock(reply.transmit());
            }
        }
        // errno is examined before any close, which could change it.
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++attempts;
            continue;
        }
        socket_.close();
        return false;
    }
    if (socket_.get_fd() >= 0)
        socket_.close();
    return false;
}

bool service::ntpdate() {
    lum::tcpip::socket once("ndate");
    try {
        once.open(lum::tcpip::ipv4, lum::tcpip::udp);
    } catch (lum::tcpip::error const&) {
        return false;
    }
    if (count_ == 0)
        return false;
    lum::tcpip::address server;
    server.set_address(servers_[0]);
    server.set_port(ntp_port);

    ntp_packet_small reply;
    try {
        // One try, with the strict check below, and then a step to the server's stamp however
        // large the difference is.
        if (exchange(once, server, ntpdate_timeout, reply) != static_cast<int>(sizeof reply))
            return false;
    } catch (lum::tcpip::error const&) {
        return false;
    }
    if (!valid_ntp_packet(reply, false))
        return false;
    return set_local_clock(reply.transmit());
}

void service::run_cycle() {
    // Built anew for each start, so a changed interval takes effect and nothing of an earlier run
    // is carried over.
    poll_cycle cycle(static_cast<unsigned long>(interval_));
    auto poll = [this](std::string const& server, bool apply) {
        return poll_server(server.c_str(), apply);
    };
    while (running_) {
        unsigned long const wait = cycle.advance(servers_, count_, poll);
        // Zero means go on to the next advance at once; a wait cut short by stop() ends the cycle.
        if (wait != 0 && !wait_while_running(wait))
            break;
    }
}

void service::ntpd_thread() {
    try {
        for (;;) {
            {
                lum::os::mutex_guard g(mutex_);
                // Tells stop() that the cycle has ended. Set under the mutex, like the test of
                // running_, which is repeated because stop() signals the condition as well.
                idle_ = true;
                while (!running_)
                    condition_.wait(0, &mutex_);
                idle_ = false;
            }
            // Runs without the lock, which start(), stop() and wait_while_running need meanwhile.
            run_cycle();
        }
    } catch (abi::__forced_unwind&) {
        // The C library aborts the process if this exception is swallowed, so it needs its own
        // handler ahead of the general one.
        throw;   // the thread is being erased
    } catch (...) {
        std::cout << "ntpd: unhandled exception." << std::endl;
        std::cout << "ntpd: thread terminating." << std::endl;
    }
}

}  // namespace lum::sntp
