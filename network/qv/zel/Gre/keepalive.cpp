/*
 * Watches one tunnel's far end over a raw socket and publishes the result in link. The loop's
 * callbacks do the work: timeout counts silence and marks a keepalive as due, writable sends what
 * is queued, and readable gives each datagram to ParsePacket, where an accepted one resets the
 * count. timeout and ParsePacket send nothing themselves; they set flags that get_event_set turns
 * into write interest. fd_ is -1 while no socket is open, and timeout tries a failed open again.
 */
#include "qv/zel/Gre/keepalive.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

#include "lum/async/core.h"
#include "lum/os/error.h"
#include "qv/reporters.h"
#include "qv/zel/Gre/tunnel.h"

namespace qv::zel::Gre {

namespace {

constexpr int ms_per_second = 1000;
constexpr std::size_t receive_buffer_size = 1500;   // a longer datagram is cut
constexpr std::size_t error_text_limit = 49;

std::string error_text(int error_number) {
    return lum::os::error_text(error_number).substr(0, error_text_limit);
}

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }

std::uint32_t host(lum::tcpip::address const& a) {
    return static_cast<std::uint32_t>(a.get_host_address());
}

}  // namespace

void KeepaliveStatistics::Clear() {
    for (auto* c : {&replies, &packetsReceived, &badPacketsReceived, &sent, &repliesSent,
                    &internalErrors})
        c->Clear();
}

Keepalive::Keepalive(GreTunnel const& tunnel, raw_socket& socket)
    : tunnel_(tunnel), socket_(socket) {}

Keepalive::~Keepalive() { close_socket(); }

void Keepalive::say(std::string const& text) const {
    std::cout << "GRE " << tunnel_.label << ": " << text << std::endl;
}

void Keepalive::debug(std::string const& text) const {
    if (tunnel_.debug)
        say(text);
}

void Keepalive::set_period() { set_timeout(tunnel_.keepaliveMaxIdleSecond * ms_per_second); }

void Keepalive::open_socket() {
    int const fd = socket_.open();
    if (fd < 0) {
        say("unable to open keepalive socket, " + error_text(errno));
        return;
    }
    socket_.include_header(fd);
    if (socket_.bind(fd, host(tunnel_.tunnelLocalIp)) != 0) {
        // Saved first, because building the message may change errno.
        int const e = errno;
        say("unable to set keepalive source address to " +
            tunnel_.tunnelLocalIp.get_address_str() + ", " + error_text(e));
        socket_.close(fd);
        return;
    }
    socket_.make_nonblocking(fd);
    // Kept only now, so get_event_set never offers the loop a socket whose bind failed.
    fd_ = fd;
}

void Keepalive::close_socket() {
    if (fd_ >= 0)
        socket_.close(fd_);
    fd_ = -1;
}

void Keepalive::Start() {
    set_timeout(0);
    close_socket();
    silentIntervals_ = 0;
    if (!tunnel_.enabled) {
        link.InitialValue(false);
        return;
    }
    // A period of 0 means no keepalives: with no silence to measure, the link counts as up from
    // the start.
    link.InitialValue(tunnel_.keepaliveMaxIdleSecond == 0);
    set_period();
    open_socket();
}

void Keepalive::Stop() {
    set_timeout(0);
    close_socket();
    link.Set(false);
}

bool Keepalive::get_event_set(int& fd, int& events) {
    if (fd_ < 0)
        return false;
    fd = fd_;
    events = read_event;
    // An idle socket is almost always writable, so asking for write events with nothing queued
    // would keep the loop spinning.
    if (replyPending_ || keepaliveDue_)
        events |= write_event;
    return true;
}

void Keepalive::timeout() {
    if (fd_ < 0)
        open_socket();
    keepaliveDue_ = true;
    set_period();
    // With keepaliveRetry 3, four silent timeouts raise the count from 0 to 4 and the fifth takes
    // the link down. The count stops there, so a long silence cannot overflow it.
    if (silentIntervals_ <= tunnel_.keepaliveRetry) {
        ++silentIntervals_;
    } else if (link.MonitorValue()) {
        say("link is down");
        link.Set(false);
    }
}

bool Keepalive::readable() {
    unsigned char buffer[receive_buffer_size];
    while (fd_ >= 0) {
        ssize_t const got = socket_.receive(fd_, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // EAGAIN only means that the queue is empty; on other errors the socket is replaced.
            // Either way reading ends until the next read event.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close_socket();
                open_socket();
            }
            break;
        }
        // Keeps the length inside the buffer even if receive reports more than it stored.
        std::size_t const length = std::min(static_cast<std::size_t>(got), sizeof buffer);
        if (ParsePacket(buffer, static_cast<unsigned>(length))) {
            link.Set(true);
            silentIntervals_ = 0;
            // Restarting the period measures silence from the last accepted packet.
            set_period();
        }
    }
    return true;
}

bool Keepalive::writable() {
    if (replyPending_) {
        if (SendPacket(reply_.data(), inner_packet_size))
            statistics.repliesSent.Increment();
        // Dropped even when the send failed; the peer's next keepalive queues a fresh one.
        replyPending_ = false;
    }
    if (keepaliveDue_) {
        keepaliveDue_ = false;
        if (SendKeepalive())
            statistics.sent.Increment();
    }
    return true;
}

bool Keepalive::errored() {
    close_socket();
    if (tunnel_.enabled) {
        open_socket();
        set_period();
    } else {
        set_timeout(0);
    }
    return true;
}

bool Keepalive::SendKeepalive() {
    unsigned char packet[keepalive_size] = {};
    if (!QV_ASSERT(usable(tunnel_.tunnelLocalIp) && usable(tunnel_.tunnelRemoteIp))) {
        statistics.internalErrors.Increment();
        return false;
    }
    build_keepalive(packet, host(tunnel_.tunnelLocalIp), host(tunnel_.tunnelRemoteIp));
    return SendPacket(packet, keepalive_size);
}

bool Keepalive::SendPacket(unsigned char const* data, unsigned length) {
    // A failed reply may have replaced the socket through errored, or left none, before writable
    // goes on to the keepalive.
    if (fd_ < 0)
        return false;
    ssize_t const sent = socket_.send_to(fd_, data, length, host(tunnel_.tunnelRemoteIp));
    if (sent >= 0 && static_cast<std::size_t>(sent) == length)
        return true;
    if (sent >= 0) {
        std::ostringstream line;
        line << "message sent incorrect length, message size " << length << ", sent " << sent;
        debug(line.str());
        statistics.internalErrors.Increment();
        errored();
        return false;
    }
    int const e = errno;
    debug("unable to send message, " + error_text(e));
    switch (e) {
    // These errors keep the socket and are not counted: a missing route or a full queue can pass
    // by itself, and the next period tries again. Other errors are counted and reopen the socket.
    case EHOSTUNREACH:
    case EAGAIN:
    case EINVAL:
    case ENETUNREACH:
        return false;
    default:
        statistics.internalErrors.Increment();
        errored();
        return false;
    }
}

bool Keepalive::ParsePacket(unsigned char const* data, unsigned length) {
    examined const e =
        examine_packet(data, length, host(tunnel_.tunnelLocalIp), host(tunnel_.tunnelRemoteIp));
    switch (e.what) {
    case verdict::too_short:
        debug("received packet, bad length (too short)");
        statistics.badPacketsReceived.Increment();
        return false;
    case verdict::bad_length:
        debug("received packet, bad IP length " + std::to_string(e.total_length));
        statistics.badPacketsReceived.Increment();
        return false;
    case verdict::bad_protocol: {
        std::ostringstream line;
        line << "received packet, bad protocol " << e.protocol << " (0x" << std::hex
             << e.protocol << ")";
        debug(line.str());
        statistics.badPacketsReceived.Increment();
        return false;
    }
    case verdict::other_endpoint:
        // A raw socket can also receive GRE packets that other hosts send to the local address, so
        // a foreign source is ignored without being counted as bad.
        return false;
    case verdict::reply:
        statistics.replies.Increment();
        return true;
    case verdict::peer_keepalive:
        // Copied because data points into readable's buffer, while the reply waits for a write
        // event. A second peer keepalive before then overwrites the first, and one reply goes out.
        std::copy(data + inner_packet_size, data + keepalive_size, reply_.begin());
        replyPending_ = true;
        statistics.packetsReceived.Increment();
        return true;
    case verdict::received:
        statistics.packetsReceived.Increment();
        return true;
    }
    return false;
}

}  // namespace qv::zel::Gre
