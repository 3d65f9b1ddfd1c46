/*
 * Sends ICMP echo requests over a raw socket and recognises the replies that belong to this
 * poller. SendData only marks a probe as pending and arms the resend timer; the loop then asks
 * get_event_set for its interests, writable sends, timeout requests repeats, and readable passes
 * each datagram to reply_check. A matching reply stores its time, which HasNewReply later compares
 * with the last time it reported. The probe state and counters shared between callers and loop
 * handlers sit under mutex_. A hard socket error closes the socket, and the next SendData or
 * HasNewReply opens a new one.
 */
#include "qv/zel/ConnectionTester/icmp_poller.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "lum/os/delay.h"

namespace qv::zel::ConnectionTester {

namespace {

constexpr std::size_t echo_size = 8;
// A datagram longer than this is cut short by recvfrom; its IP total length then differs from the
// bytes received, so reply_check rejects it.
constexpr std::size_t receive_size = 1500;
constexpr std::size_t ip_header_min = 20;
constexpr unsigned char echo_request_type = 8;
constexpr unsigned char echo_reply_type = 0;
constexpr int icmp_protocol = 1;
constexpr int ip_version = 4;
constexpr int header_words_min = 4;
constexpr int word_bytes = 4;

unsigned short read16(unsigned char const* p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

void write16(unsigned char* p, unsigned short v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

}  // namespace

// Adds big-endian 16-bit words, folds the carries back in and complements the sum. Over data that
// already holds its correct checksum the result is 0, which is how reply_check verifies both
// headers.
unsigned short internet_checksum(unsigned char const* data, std::size_t length) {
    unsigned long sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += read16(data + i);
    // An odd last byte counts as the high half of a word padded with zero: a final 0xAB adds
    // 0xAB00.
    if (length % 2)
        sum += static_cast<unsigned long>(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

std::vector<unsigned char> echo_request(unsigned short identifier, unsigned short sequence) {
    std::vector<unsigned char> m(echo_size, 0);
    m[0] = echo_request_type;
    write16(&m[4], identifier);
    write16(&m[6], sequence);
    // The checksum goes in last, computed while its own field is still zero. Identifier 0x1234
    // with sequence 1 sums 0x0800 + 0x1234 + 0x0001 = 0x1A35, so 0xE5CA is stored.
    write16(&m[2], internet_checksum(m.data(), m.size()));
    return m;
}

ICMPPoller::ICMPPoller(unsigned short identifier, std::string const& target)
    : identifier_(identifier), target_(target) {}

ICMPPoller::~ICMPPoller() { close_socket(); }

unsigned long ICMPPoller::now() const {
    return loop_ ? loop_->clocks().uptime_s() : lum::os::uptime();
}

std::string ICMPPoller::Identity() const {
    lum::tcpip::address a(target_);
    return "ICMP to " + target_ + (a.is_valid_and_nonzero() ? "" : " (invalid)");
}

void ICMPPoller::Start(lum::async::core& loop) {
    loop_ = &loop;
    loop.insert_client(*this);
    set_timeout(0);
    // A raw ICMP socket also receives datagrams meant for others; if reads restarted the timer,
    // such traffic could keep postponing the resends.
    reset_timeout_on_read(false);
    lum::os::mutex_guard g(mutex_);
    destination_.invalidate();
    previous_destination_.invalidate();
}

void ICMPPoller::Stop(lum::async::core& loop) {
    set_timeout(0);
    loop.remove_client(*this);
}

bool ICMPPoller::open_socket() {
    // Non-blocking mode is required by readable, which keeps receiving until EAGAIN ends its loop.
    int const s = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) {
        poller_message(std::string(": unable to open ICMP socket, ") + std::strerror(errno));
        return false;
    }
    socket_ = s;
    poller_message(": ICMP resetting");
    return true;
}

void ICMPPoller::close_socket() {
    if (socket_ >= 0)
        ::close(socket_);
    // The -1 marks the socket as absent for get_event_set, SendData and HasNewReply, and makes a
    // second close harmless.
    socket_ = -1;
}

void ICMPPoller::SendData() {
    // The loop stays parked while the probe is set up: its handlers take the
    // mutex, and the time-out below needs the loop's guard.
    std::unique_ptr<lum::async::core::guard> parked;
    if (loop_)
        parked = std::make_unique<lum::async::core::guard>(*loop_);
    // Without a socket the probe is dropped before the timer is armed or the attempt count is
    // touched.
    if (socket_ < 0 && !open_socket())
        return;
    set_timeout(resend_ms);
    lum::os::mutex_guard g(mutex_);
    attempt_ = 1;
    // The preceding destination is kept so that a late reply to the last probe is still accepted
    // if set_address now gives another address.
    previous_destination_ = destination_;
    destination_.set_address(target_);
    send_pending_ = true;
}

bool ICMPPoller::HasNewReply() {
    if (socket_ < 0) {
        std::unique_ptr<lum::async::core::guard> parked;
        if (loop_)
            parked = std::make_unique<lum::async::core::guard>(*loop_);
        // Tested again once the loop is parked, since another caller may have opened the socket
        // while this one waited.
        if (socket_ < 0)
            open_socket();
    }
    lum::os::mutex_guard g(mutex_);
    if (last_reply_time_ == last_reported_reply_time_)
        return false;
    // Recording the time reported makes one reply count as new only once, until a reply with a
    // different time arrives.
    last_reported_reply_time_ = last_reply_time_;
    return true;
}

PollerStatistics ICMPPoller::Stats() const {
    lum::os::mutex_guard g(mutex_);
    return stats_;
}

void ICMPPoller::ClearStats() {
    lum::os::mutex_guard g(mutex_);
    stats_.Clear();
}

bool ICMPPoller::get_event_set(int& fd, int& events) {
    if (socket_ < 0)
        return false;
    fd = socket_;
    lum::os::mutex_guard g(mutex_);
    events = read_event | (send_pending_ ? write_event : 0);
    return true;
}

// Each expiry asks for one more send until attempt_ reaches 5. SendData starts at 1, so four
// expiries cause resends and the fifth turns the timer off.
void ICMPPoller::timeout() {
    lum::os::mutex_guard g(mutex_);
    if (attempt_ < attempts) {
        ++attempt_;
        send_pending_ = true;
    } else {
        set_timeout(0);
    }
}

bool ICMPPoller::writable() {
    std::vector<unsigned char> message;
    sockaddr_in to{};
    bool first = false;
    {
        lum::os::mutex_guard g(mutex_);
        send_pending_ = false;
        first = attempt_ == 1;
        // Only the first attempt takes a new sequence number; resends repeat it, so replies to any
        // of them count as one answer to the same probe.
        if (first)
            ++sequence_;
        message = echo_request(identifier_, sequence_);
        // The destination is copied out under the mutex so that sendto can run without holding it;
        // the length is capped at the size of the local structure.
        std::memcpy(&to, destination_.get_sockaddr(),
                    std::min<std::size_t>(sizeof to, destination_.get_sockaddr_len()));
    }
    to.sin_family = AF_INET;
    to.sin_port = 0;
    ssize_t const sent = ::sendto(socket_, message.data(), message.size(), 0,
                                  reinterpret_cast<sockaddr const*>(&to), sizeof to);
    lum::os::mutex_guard g(mutex_);
    if (sent < 0) {
        int const e = errno;
        poller_message(std::string(": unable to send ICMP message, ") + std::strerror(e));
        // These four errors leave the socket open and add nothing to poll_errors; a later timeout
        // can still resend. Any other error counts and closes the socket.
        if (e != EHOSTUNREACH && e != EAGAIN && e != EINVAL && e != ENETUNREACH) {
            stats_.Increment(poll_errors);
            close_socket();
        }
        return true;
    }
    if (static_cast<std::size_t>(sent) != echo_size) {
        poller_message(": ICMP message sent incorrect length, message size " +
                       std::to_string(echo_size) + ", sent " + std::to_string(sent));
        stats_.Increment(poll_errors);
        close_socket();
        return true;
    }
    // Counted per probe, not per datagram: five sends of one probe add at most 1.
    if (first)
        stats_.Increment(probes_sent);
    return true;
}

bool ICMPPoller::readable() {
    // Drains everything queued on the socket; EAGAIN is the normal way out, and other errors also
    // close the socket.
    for (;;) {
        std::vector<unsigned char> buffer(receive_size);
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t const n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            int const e = errno;
            if (e != EAGAIN) {
                poller_message(std::string(": ICMP recvfrom error ") + std::strerror(e));
                lum::os::mutex_guard g(mutex_);
                stats_.Increment(poll_errors);
                close_socket();
            }
            return true;
        }
        reply_check(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The checks run from cheap to specific, and each length is proven before the bytes it covers are
// read. Nothing is changed until the source address has matched as well.
bool ICMPPoller::reply_check(unsigned char const* d, std::size_t length) {
    if (length < ip_header_min)
        return false;
    int const version = d[0] >> 4;
    int const words = d[0] & 0x0f;
    std::size_t const header = static_cast<std::size_t>(words) * word_bytes;
    // A first byte of 0x45 gives version 4 and 5 words, a 20-byte header. Four words or fewer are
    // refused, and a header longer than the datagram would make the checksum below read past the
    // end.
    if (version != ip_version || words <= header_words_min || header > length)
        return false;
    if (read16(d + 2) != length || d[9] != icmp_protocol)
        return false;
    if (internet_checksum(d, header) != 0)
        return false;
    if (length < header + echo_size)
        return false;
    unsigned char const* m = d + header;
    // Other pollers' replies reach this socket too; the identifier tells them apart, and the type
    // excludes echo requests.
    if (read16(m + 4) != identifier_ || m[0] != echo_reply_type)
        return false;
    // Eight bytes suffice because echo_request sends no payload for the peer to return.
    if (internet_checksum(m, echo_size) != 0)
        return false;
    unsigned long source = static_cast<unsigned long>(d[12]) << 24 | d[13] << 16 | d[14] << 8 | d[15];
    lum::os::mutex_guard g(mutex_);
    bool const ours = (destination_.is_valid() && destination_.get_host_address() == source) ||
                      (previous_destination_.is_valid() &&
                       previous_destination_.get_host_address() == source);
    if (!ours)
        return false;
    std::uint16_t const sequence = read16(m + 6);
    // The signed 16-bit difference survives wrap-around: after 65535, sequence 0 gives 1 and
    // counts as newer. A repeated reply gives 0, so it is not counted again, though its time is
    // still stored below.
    if (static_cast<std::int16_t>(sequence - last_replied_sequence_) > 0) {
        last_replied_sequence_ = sequence;
        stats_.Increment(replies_received);
    }
    last_reply_time_ = now();
    // An answered probe needs no further resends.
    set_timeout(0);
    return true;
}

bool ICMPPoller::errored() {
    lum::os::mutex_guard g(mutex_);
    close_socket();
    return true;
}

}  // namespace qv::zel::ConnectionTester
