/*
 * Decides when the raw connection is opened, accepted or closed, and moves the port's bytes to and
 * from it. Serial data is sent, queued or dropped in serial_data_in() according to
 * settings_.connected, which status_message_in() keeps current. In direction 2 the queue drives
 * the connection: waiting data causes msg_connect_request, connect() agrees for TCP only while
 * something waits, and msg_connected drains the queue. In the other directions the connection
 * drives the serial port, through msg_net_up and msg_net_down.
 */
#include "lum/serial/raw/net_pipe.h"

#include <algorithm>
#include <iostream>

#include "lum/serial/controller.h"

namespace lum::serial::raw {

namespace {

constexpr unsigned long us_per_s = 1000000;
// IP protocol numbers for the firewall.
constexpr int protocol_tcp = 6;
constexpr int protocol_udp = 17;
// msg_link_state's arguments.
constexpr int link_active = 1;
constexpr int link_established = 2;

}  // namespace

// saved_type_ starts as the default net type, so a finalise() before the first update() asks for a
// restart only if the type was changed.
net_pipe::net_pipe(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
                   os::mutex&, int default_port, port_services const& services)
    : pool_(pool),
      pending_(pool),
      saved_type_(net_tcp),
      settings_(agent, port_name, default_port),
      services_(services) {}

void net_pipe::send(int code, int arg1) {
    message m(code);
    m.arg1 = arg1;
    status_message_out(m);
}

void net_pipe::update() {
    settings_.update();
    saved_type_ = settings_.net_type;
}

void net_pipe::finalise() {
    settings_.finalise();
    // The record is already written when the restart is requested, and the saved type moves first,
    // so a second finalise() with the same type requests nothing.
    if (settings_.net_type != saved_type_) {
        saved_type_ = settings_.net_type;
        send(msg_restart_request);
    }
}

// Direction 2 needs the serial port open from the start, since serial data is what asks for a
// connection. In the other directions msg_connected opens it.
void net_pipe::start() {
    if (settings_.net_direction == direction_both)
        send(msg_net_up);
}

void net_pipe::stop() {
    if (settings_.net_direction == direction_both)
        send(msg_net_down);
}

void net_pipe::CurrentReplyAddress(tcpip::address& out) const {
    if (settings_.reply_to_last && reply_.is_valid()) {
        out = reply_;
        return;
    }
    services_.names.resolve(settings_.connect, out);
}

// The flag matters soon after boot: with connection_time_ still 0, an uptime of 5 would otherwise
// look like a connection 5 seconds ago. After one at 100 this holds up to 109 and ends at 110.
bool net_pipe::connected_recently() const {
    return connection_made_ && services_.now() - connection_time_ < reconnect_pause_s;
}

void net_pipe::net_data_in(buffers::handle& h, tcpip::address* from) {
    if (from) {
        // Stored before the data goes to the serial side, so an answer from the device already
        // finds this sender. It is remembered even with reply_to_last off, when
        // CurrentReplyAddress() ignores it.
        reply_ = tcpip::address(from->get_host_address(), from->get_host_port());
        if (settings_.reply_to_last) {
            message m(msg_link_state);
            m.arg1 = link_active;
            m.arg2 = link_established;
            m.address = reply_;
            status_message_out(m);
        }
    }
    serial_data_out(h);
}

void net_pipe::queue_for_connection(buffers::handle& h) {
    bool const was_empty = pending_.size() == 0;
    // A full queue drops the newest buffer: with ten waiting the eleventh is released, and those
    // ten keep their order.
    if (pending_.size() >= pending_limit) {
        std::cout << "RAW TCP: dropping data due to buffer overflow" << std::endl;
        h.release();
    } else {
        pending_.push_back(h);
    }
    // The buffer that ends an empty queue asks for the connection, and later ones add no request
    // of their own. While attempts are paused any new buffer asks again, even one that was just
    // dropped, and the failure count starts over.
    bool const first = was_empty && pending_.size() == 1;
    if ((first || paused_) && !connected_recently()) {
        failures_ = 0;
        paused_ = false;
        send(msg_connect_request);
    }
}

void net_pipe::serial_data_in(buffers::handle& h) {
    if (settings_.connected) {
        if (settings_.net_type == net_udp) {
            // Worked out for each buffer, so a new sender or a changed host takes effect with the
            // next one. TCP passes no address, as its connection already has a peer.
            tcpip::address to;
            CurrentReplyAddress(to);
            net_data_out(h, &to);
        } else {
            net_data_out(h, nullptr);
        }
        return;
    }
    if (settings_.net_direction == direction_both) {
        queue_for_connection(h);
        return;
    }
    // Outside direction 2 nothing waits for a connection, so the buffer goes back here.
    h.release();
}

int net_pipe::status_message_in(message& m) {
    bool const both = settings_.net_direction == direction_both;
    switch (m.code) {
    case msg_connect_failed:
        // The count goes up before the limit is tested: with a limit of 3 the third failure
        // pauses, and with 0 failures are counted but never pause. connect() then declines until
        // queue_for_connection() clears the pause.
        if (both && ++failures_ >= settings_.connect_failures && settings_.connect_failures >= 1)
            paused_ = true;
        break;
    case msg_connection_opened:
    case msg_connection_accepted:
        // This is the time connected_recently() measures from, for connections made in either
        // direction.
        connection_made_ = true;
        connection_time_ = services_.now();
        break;
    case msg_connected:
        // Set before the queue is drained, so serial data is no longer queued from here on.
        settings_.connected = true;
        if (both) {
            // what waited goes first, in order
            buffers::handle h(pool_);
            while (pending_.try_pop_front(h))
                net_data_out(h, nullptr);
        } else {
            send(msg_net_up);
        }
        settings_.peer = m.address;
        break;
    case msg_disconnected:
        settings_.connected = false;
        if (!both)
            send(msg_net_down);
        break;
    case msg_query_keepalive: m.arg1 = static_cast<std::int32_t>(settings_.keepalive_min); break;
    case msg_query_transport: m.arg1 = settings_.net_type; break;
    case msg_query_listen_port:
        // arg1 carries the protocol number, or 0 when there is no listening port to report.
        if (settings_.net_direction == direction_listen || both) {
            m.arg1 = settings_.net_type == net_udp ? protocol_udp : protocol_tcp;
            m.arg2 = settings_.listen.get_host_port();
        } else {
            m.arg1 = 0;
        }
        break;
    case msg_serial_backoff: send(msg_backoff, m.arg1); break;
    case msg_query_nodelay: m.arg1 = settings_.nodelay; break;
    case msg_hang_up:
        // Cleared before the request, so serial data that comes while the connection closes is not
        // sent into it.
        settings_.connected = false;
        send(msg_close_request);
        break;
    default: break;
    }
    return 1;
}

void net_pipe::local_address(controller& c, tcpip::address& local) const {
    local = settings_.listen;
    if (settings_.use_loopback) {
        // the loopback's address, the listen port
        local = c.get_loopback_ip();
        local.set_port(settings_.listen.get_host_port());
    }
}

bool net_pipe::listen(controller& c, tcpip::address& local) {
    if (settings_.net_type != net_udp && settings_.net_direction == direction_connect)
        return false;
    local_address(c, local);
    return true;
}

bool net_pipe::connect(controller& c, tcpip::address& local, tcpip::address& remote,
                       unsigned long& retry_us) {
    // The cast comes before the multiplication because 3000 s is 3000000000 us, more than a 32-bit
    // int holds. The floor is applied again since the field can be edited in place.
    unsigned long const retry =
        static_cast<unsigned long>(std::max(settings_.connect_retry_s, net_data::shortest_retry_s)) *
        us_per_s;
    if (settings_.net_type == net_udp) {
        local_address(c, local);
        services_.names.resolve(settings_.connect, remote);
        // Forgets the earlier sender, so data goes to the connect host until a new datagram
        // arrives.
        reply_ = tcpip::address();
        retry_us = retry;
        return true;
    }
    switch (settings_.net_direction) {
    case direction_both:
        // Testing the limit as well means that setting it to 0 lifts a pause already in force.
        if (settings_.connect_failures != 0 && paused_)
            return false;
        if (pending_.size() == 0 || settings_.connected)
            return false;
        break;
    case direction_connect: break;
    default: return false;
    }
    // The listen port is not copied here, unlike in local_address(): in direction 2 the pipe also
    // listens on it.
    if (settings_.use_loopback)
        local = c.get_loopback_ip();
    else
        local = tcpip::address();
    services_.names.resolve(settings_.connect, remote);
    retry_us = retry;
    return true;
}

// While connected, accept_new alone decides. Otherwise only direction 2 can refuse, during the
// pause after its last connection came up.
bool net_pipe::accept(tcpip::address const&) {
    if (settings_.connected)
        return settings_.accept_new;
    return !(settings_.net_direction == direction_both && connected_recently());
}

}  // namespace lum::serial::raw
