/*
 * Holds the TCP connection to the DSL module and runs one request at a time over it. The loop's
 * timer opens the connection, the module's hello makes it ready, a command makes it busy, and an
 * 'f' frame makes it ready again. Received payloads and events go to the owner. Errors and expired
 * waits meet in errored(), which closes the socket and sets the timer for a new attempt.
 */
#include "qv/zel/dsl/binary_parser.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/os/error.h"

namespace qv::zel::dsl {

binary_parser::binary_parser(lum::async::core& core, parser_owner& owner)
    : core_(core), owner_(owner) {
    core_.insert_client(*this);
}

binary_parser::~binary_parser() {
    // Taken out of the loop before the socket closes and the members go away.
    core_.remove_client(*this);
    socket_.close();
}

// Only arms the timer; the closed state's timeout() then makes the connection.
void binary_parser::start() {
    lum::async::core::guard g(core_);
    socket_.close();
    state_ = closed;
    set_timeout(connect_delay_ms);
}

void binary_parser::stop() {
    lum::async::core::guard g(core_);
    socket_.close();
    state_ = closed;
    set_timeout(0);
}

bool binary_parser::error_state() const {
    // One read of the atomic, so that the three comparisons judge the same state.
    states const s = state_;
    return s == closed || s == connecting || s == awaiting_hello;
}

void binary_parser::wake_up() {
    if (state_ == ready)
        set_timeout(wake_up_ms);
}

void binary_parser::fast_poll() {
    fast_polls_ = fast_polls;
    set_timeout(fast_poll_ms);
}

bool binary_parser::cmd_version() { return send_request('v', {}, reply_timeout_ms); }

bool binary_parser::cmd_read_config() { return send_request('r', {}, reply_timeout_ms); }

bool binary_parser::cmd_network_state() { return send_request('n', {}, reply_timeout_ms); }

bool binary_parser::cmd_execute(char const* command, int timeout_ms) {
    std::string payload(command);
    // The terminating zero travels in the payload: "ls" is sent as three bytes.
    payload += '\0';
    return send_request('c', payload, timeout_ms);
}

bool binary_parser::cmd_write_config(std::string& text) {
    return send_request('w', text, write_timeout_ms);
}

// Refuses while another request is outstanding or no hello has come. The frame is only stored here
// and goes out when the loop finds the socket writable, so the timeout covers both the sending and
// the reply. A frame that cannot be built leaves the state ready.
bool binary_parser::send_request(char opcode, std::string const& payload, int timeout_ms) {
    if (state_ != ready)
        return false;
    std::string frame;
    if (!build_frame(opcode, payload, frame)) {
        std::cout << "DSL: request too long (" << payload.size() << " bytes)" << std::endl;
        return false;
    }
    pending_ = std::move(frame);
    state_ = busy;
    set_timeout(timeout_ms);
    return true;
}

// ---------------------------------------------------------------- connection

void binary_parser::setup_connect() {
    try {
        socket_.close();
        socket_.open(lum::tcpip::ipv4, lum::tcpip::tcp);
        socket_.set_nonblocking(true);
        // Set before the connect, so that an attempt still in progress is watched for writability.
        state_ = connecting;
        lum::tcpip::address module(module_address);
        module.set_port(module_port);
        // One period for the connect and the hello together.
        set_timeout(connect_timeout_ms);
        socket_.connect(module);
        on_connect();
    } catch (lum::tcpip::error const& e) {
        if (e.code() == EINPROGRESS)
            return;   // writable tells how it went
        std::cout << "DSL: setup connect failed , reason: " << e.reason()
                  << ", error: " << lum::os::error_text(e.code()) << std::endl;
        errored();
    }
}

// Drops leftovers of an earlier connection, so the hello is read from a frame boundary. The timer
// is left alone, as its period also covers the hello.
void binary_parser::on_connect() {
    reader_.reset();
    pending_.clear();
    state_ = awaiting_hello;
    fast_polls_ = fast_polls;
}

// Uses up the fast polls first, then falls back to the slow period.
void binary_parser::set_idle_poll() {
    if (fast_polls_ > 0) {
        --fast_polls_;
        set_timeout(fast_poll_ms);
    } else {
        set_timeout(idle_poll_ms);
    }
}

// ---------------------------------------------------------------- the loop's calls

bool binary_parser::get_event_set(int& fd, int& events) {
    fd = socket_.get_fd();
    if (fd < 0)
        return false;
    states const s = state_;
    if (s == connecting) {
        events = write_event;
        return true;
    }
    events = read_event;
    // Write events are asked for only with bytes to send; an idle socket is nearly always writable
    // and would wake the loop without end.
    if (!pending_.empty())
        events |= write_event;
    return true;
}

void binary_parser::timeout() {
    switch (state_.load()) {
    case closed:
        setup_connect();
        break;
    case connecting:
    case awaiting_hello:
        errored();   // no connection or no hello within the period
        break;
    case ready:
        owner_.notify(poll_due);
        break;
    case busy:
        // Finished with whatever arrived, then the connection goes.
        owner_.notify(request_finished);
        errored();
        break;
    }
}

bool binary_parser::writable() {
    try {
        write_pending();
    } catch (lum::tcpip::error const&) {
        errored();
    }
    return true;
}

void binary_parser::write_pending() {
    if (state_ == connecting) {
        int pending = 0;
        socklen_t length = sizeof pending;
        // A finished non-blocking connect leaves its result in SO_ERROR, where 0 means connected.
        if (::getsockopt(socket_.get_fd(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 &&
            pending == 0)
            on_connect();
        else
            errored();
        return;
    }
    if (pending_.empty())
        return;
    int const sent = socket_.write(pending_.data(), static_cast<int>(pending_.size()));
    if (sent <= 0) {
        errored();
        return;
    }
    // A write may take only part: with 400 of 1000 bytes sent, 600 stay for the next writable
    // call.
    pending_.erase(0, static_cast<std::size_t>(sent));
}

bool binary_parser::readable() {
    try {
        read_frames();
    } catch (lum::tcpip::error const&) {
        errored();
    }
    return true;
}

void binary_parser::read_frames() {
    char buffer[payload_piece];
    for (;;) {
        if (socket_.get_fd() < 0)
            return;   // a handler closed it
        // wanted() must not exceed payload_piece, the size of the buffer.
        int const got = socket_.read(buffer, static_cast<int>(reader_.wanted()));
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            errored();   // the module closed the connection, or a failure
            return;
        }
        if (!reader_.take(buffer, static_cast<std::size_t>(got), *this)) {
            errored();
            return;
        }
    }
}

// The owner is told last, with state and timer already set, so a stop() from its handler has the
// final word and cancels the reconnect delay.
bool binary_parser::errored() {
    socket_.close();
    reader_.reset();
    pending_.clear();
    state_ = closed;
    set_timeout(connect_delay_ms);
    owner_.notify(connection_closed);
    return true;
}

// ---------------------------------------------------------------- frames

bool binary_parser::frame_start(char opcode, std::size_t) {
    switch (opcode) {
    case 'h':
        // A hello in any other state is accepted without effect. The state turns ready before the
        // owner is told, so it can send its first request from the handler.
        if (state_ == awaiting_hello) {
            state_ = ready;
            owner_.notify(hello_arrived);
        }
        return true;
    case 'r':
    case 'f':   // finishes once its payload is in (frame_end)
        return true;
    default:
        std::cout << "DSL: READ: unexpected opcode: " << opcode << std::endl;
        return false;
    }
}

void binary_parser::frame_payload(char opcode, std::string& payload) {
    // An 'f' out of turn is read and dropped with its payload.
    if (opcode == 'f' && state_ != busy)
        return;
    owner_.data_received(payload);
}

void binary_parser::frame_end(char opcode) {
    // Only a request outstanding is finished; an 'f' in any other state
    // (awaiting the hello above all) changes nothing.
    if (opcode != 'f' || state_ != busy)
        return;
    // Ready before the notice, so that the owner may send its next request at once. If it does,
    // the state is busy again and the poll timer must not replace that request's reply timeout.
    state_ = ready;
    owner_.notify(request_finished);
    if (state_ == ready)
        set_idle_poll();
}

}  // namespace qv::zel::dsl
