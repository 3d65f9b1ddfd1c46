/*
 * Probes a host by opening TCP connections without blocking. SendData puts a new TCPPollerCore
 * into the loop for each probe, the loop's callbacks carry it to an outcome, and HasNewReply
 * collects the finished ones. A closed socket is the sign that an attempt is over, and connected_
 * tells whether the host answered. Start must give the poller its loop first, since SendData does
 * nothing without one.
 */
#include "qv/zel/ConnectionTester/tcp_poller.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "qv/reporters.h"

namespace qv::zel::ConnectionTester {

TCPPollerCore::TCPPollerCore(std::string const& target) : target_(target) {}

TCPPollerCore::~TCPPollerCore() { close_socket(); }

void TCPPollerCore::close_socket() {
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

void TCPPollerCore::Start(lum::async::core& loop) {
    // Parked while the attempt starts, so the loop sees it whole.
    lum::async::core::guard parked(loop);
    loop.insert_client(*this);
    lum::os::mutex_guard g(mutex_);
    connected_ = false;
    // An unusable target leaves no socket, so the attempt counts as finished without an answer and
    // the next HasNewReply removes it.
    if (!target_.is_valid_and_nonzero() || target_.get_host_port() == 0)
        return;
    set_timeout(connect_timeout_ms);
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return;
    int const r = ::connect(socket_, target_.get_sockaddr(), target_.get_sockaddr_len());
    judge(r, errno);
}

// Under mutex_.
void TCPPollerCore::judge(int result, int error) {
    // A refusal proves the host is there just as an accepted connection does. EISCONN is what a
    // repeated connect reports once the first has succeeded; EINPROGRESS and EALREADY keep the
    // socket open for a later call.
    if (result == 0 || error == ECONNREFUSED || error == EISCONN) {
        connected_ = true;
        close_socket();
    } else if (error != EINPROGRESS && error != EALREADY) {
        close_socket();
    }
}

void TCPPollerCore::Stop(lum::async::core& loop) {
    set_timeout(0);
    {
        lum::async::core::guard parked(loop);
        lum::os::mutex_guard g(mutex_);
        close_socket();
    }
    loop.remove_client(*this);
}

bool TCPPollerCore::finished() const {
    lum::os::mutex_guard g(mutex_);
    return socket_ < 0;
}

bool TCPPollerCore::connected() const {
    lum::os::mutex_guard g(mutex_);
    return connected_;
}

bool TCPPollerCore::get_event_set(int& fd, int& events) {
    lum::os::mutex_guard g(mutex_);
    if (socket_ < 0)
        return false;
    fd = socket_;
    events = write_event;
    return true;
}

void TCPPollerCore::timeout() {
    set_timeout(0);
    lum::os::mutex_guard g(mutex_);
    close_socket();
}

bool TCPPollerCore::readable() {
    // get_event_set asks for write_event alone, so the loop has no cause to call this.
    qv::__qv_assert_failed(__FILE__, __LINE__, "readable");
    return true;
}

bool TCPPollerCore::writable() {
    lum::os::mutex_guard g(mutex_);
    if (socket_ < 0)
        return true;
    // Calling connect again on the same socket fetches the outcome of the pending attempt.
    int const r = ::connect(socket_, target_.get_sockaddr(), target_.get_sockaddr_len());
    judge(r, errno);
    if (socket_ < 0)
        set_timeout(0);
    return true;
}

bool TCPPollerCore::errored() {
    lum::os::mutex_guard g(mutex_);
    close_socket();
    return true;
}

TCPPoller::~TCPPoller() {
    if (loop_)
        Stop(*loop_);
}

std::string TCPPoller::Identity() const {
    lum::tcpip::address a(target_);
    bool const ok = a.is_valid_and_nonzero() && a.get_host_port() != 0;
    return "TCP to " + target_ + (ok ? "" : " (invalid)");
}

void TCPPoller::Start(lum::async::core& loop) { loop_ = &loop; }

void TCPPoller::Stop(lum::async::core& loop) {
    // The attempts were inserted into loop_, so they have to be removed from that same loop.
    if (&loop != loop_)
        qv::__qv_assert_failed(__FILE__, __LINE__, "Stop");
    lum::os::mutex_guard g(mutex_);
    for (auto& a : attempts_)
        a->Stop(loop);
    attempts_.clear();
}

void TCPPoller::SendData() {
    if (!loop_)
        return;
    lum::os::mutex_guard g(mutex_);
    auto attempt = std::make_unique<TCPPollerCore>(target_);
    attempt->Start(*loop_);
    attempts_.push_back(std::move(attempt));
    stats_.Increment(probes_sent);
}

bool TCPPoller::HasNewReply() {
    lum::os::mutex_guard g(mutex_);
    bool replied = false;
    for (auto it = attempts_.begin(); it != attempts_.end();) {
        if (!(*it)->finished()) {
            ++it;
            continue;
        }
        // connected_ no longer changes once the socket is closed, so this second locked read fits
        // the first.
        if ((*it)->connected()) {
            // Several answers collected in one call give a single true, though each is counted
            // here.
            stats_.Increment(replies_received);
            replied = true;
        }
        (*it)->Stop(*loop_);
        it = attempts_.erase(it);
    }
    return replied;
}

PollerStatistics TCPPoller::Stats() const {
    lum::os::mutex_guard g(mutex_);
    return stats_;
}

void TCPPoller::ClearStats() {
    lum::os::mutex_guard g(mutex_);
    stats_.Clear();
}

std::size_t TCPPoller::attempts() const {
    lum::os::mutex_guard g(mutex_);
    return attempts_.size();
}

}  // namespace qv::zel::ConnectionTester
