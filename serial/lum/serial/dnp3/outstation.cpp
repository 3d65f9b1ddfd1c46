/*
 * Carries frames between the serial port and a network peer, with the station type choosing the
 * path. A client queues frames while unconnected, asks for a connection and flushes the queue on
 * msg_connected; the other types drop frames until they are connected. Status messages drive the
 * shared state (connected flag, failure count, give-up flag, start time), and connect(), accept()
 * and the data paths decide by it.
 */
#include "lum/serial/dnp3/outstation.h"

#include <algorithm>
#include <iostream>

#include "lum/serial/controller.h"
#include "lum/serial/send_status.h"
#include "lum/serial/shared_answers.h"
#include "lum/tcpip/socket.h"

namespace lum::serial::dnp3 {

namespace {

constexpr unsigned long us_per_s = 1000000;

}  // namespace

outstation::outstation(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
                       os::mutex&, port_services const& services)
    : pool_(pool), held_(pool), settings_(agent, port_name), services_(services) {}

// A client reports the network up before any connection exists, because a frame from the port is
// what makes it connect. The other types report it on msg_connected.
void outstation::start() {
    if (settings_.type() == station_client)
        send_status(*this, msg_net_up);
}

void outstation::stop() {
    if (settings_.type() == station_client)
        send_status(*this, msg_net_down);
}

// With a start at 100 s this holds up to 109 s and ends at 110 s. msg_connected and
// msg_disconnected end it early by clearing connection_started_.
bool outstation::started_recently() const {
    return connection_started_ && services_.now() - started_at_ < connect_pause_s;
}

void outstation::net_data_in(buffers::handle& h, tcpip::address* from) {
    if (!h.empty() && h.get_data_fill() > 0) {
        countdown_ = settings_.idle_s;
        if (from)
            settings_.peer = tcpip::address(from->get_host_address(), from->get_host_port());
        serial_data_out(h);
        return;
    }
    // A call without data counts as one tick. With idle_s 120, the 120th such call in a row asks
    // for the close; countdown_ then rests at 0, so the request is not repeated.
    h.release();
    if (countdown_ > 0 && --countdown_ == 0)
        send_status(*this, msg_close_request);
}

void outstation::hold(buffers::handle& h) {
    if (held_.size() < held_limit) {
        held_.push_back(h);
    } else {
        std::cout << "DNP3: dropping frame due to no connection and queue overflow" << std::endl;
        h.release();
    }
    if (started_recently())
        return;
    // The first waiting frame asks for the connection and later ones just join it. After giving
    // up, a new frame starts over with a clean failure count, even if the full queue dropped that
    // frame.
    if (held_.size() == 1 || give_up_) {
        failed_ = 0;
        give_up_ = false;
        send_status(*this, msg_connect_request);
    }
}

void outstation::serial_data_in(buffers::handle& h) {
    int const type = settings_.type();
    if (settings_.connected) {
        if (type != station_udp) {
            net_data_out(h, nullptr);
            return;
        }
        // The master is resolved into a copy, so settings_.peer keeps the last peer.
        tcpip::address to = settings_.peer;
        if (settings_.udp_destination == 0)
            services_.names.resolve(settings_.master, to);
        net_data_out(h, &to);
        return;
    }
    if (type == station_client) {
        hold(h);
        return;
    }
    std::cout << "DNP3: dropping frame due to no connection" << std::endl;
    h.release();
}

int outstation::status_message_in(message& m) {
    int const type = settings_.type();
    switch (m.code) {
    case msg_connect_failed:
        ++failed_;
        // With failures at 5, the fifth failure in a row sets give_up_, and connect() refuses
        // until hold() or msg_connected clears it.
        if (settings_.failures > 0 && failed_ >= settings_.failures)
            give_up_ = true;
        break;
    case msg_connection_opened:
    case msg_connection_accepted:
        connection_started_ = true;
        started_at_ = services_.now();
        break;
    case msg_connected:
        // Held frames leave oldest first, ahead of any frame that arrives after this message.
        settings_.connected = true;
        give_up_ = connection_started_ = false;
        failed_ = 0;
        if (type == station_client) {
            buffers::handle h(pool_);
            while (held_.try_pop_front(h))
                net_data_out(h, nullptr);
        } else {
            send_status(*this, msg_net_up);
        }
        countdown_ = settings_.idle_s;
        settings_.peer = m.address;
        break;
    case msg_disconnected:
        connection_started_ = settings_.connected = false;
        if (type != station_client)
            send_status(*this, msg_net_down);
        break;
    case msg_query_tick_period:
        // A period of 0 means no ticks are wanted: UDP has no connection to close, and idle_s 0
        // sets no limit.
        m.arg1 = type != station_udp && settings_.idle_s != 0 ? tick_period_us : 0;
        break;
    case msg_query_transport: m.arg1 = type == station_udp ? tcpip::udp : tcpip::tcp; break;
    default:
        shared_answer(*this, m, {type == station_udp ? protocol_udp : protocol_tcp,
                                 settings_.listen.get_host_port(), settings_.nodelay,
                                 settings_.connected});
        break;
    }
    return 1;
}

void outstation::local_address(controller& c, tcpip::address& local) const {
    local = settings_.listen;
    if (settings_.use_loopback) {
        // This assignment replaces the whole address, so the listen port has to be set again after
        // it.
        local = c.get_loopback_ip();
        local.set_port(settings_.listen.get_host_port());
    }
}

bool outstation::connect(controller& c, tcpip::address& local, tcpip::address& remote,
                         unsigned long& retry_us) {
    switch (settings_.type()) {
    case station_udp:
        local_address(c, local);
        services_.names.resolve(settings_.master, remote);
        settings_.peer = remote;
        retry_us = udp_retry_us;
        return true;
    case station_client:
        // A client dials only while frames wait, it has not given up and no connection stands.
        if ((settings_.failures != 0 && give_up_) || held_.size() == 0 || settings_.connected)
            return false;
        local = settings_.use_loopback ? c.get_loopback_ip() : tcpip::address();
        services_.names.resolve(settings_.master, remote);
        // A loaded retry of 3 counts as 10 here and gives 10000000 us.
        retry_us = static_cast<unsigned long>(std::max(settings_.retry_s, data::shortest_retry_s)) *
                   us_per_s;
        return true;
    default: return false;
    }
}

bool outstation::listen(controller& c, tcpip::address& local) {
    local_address(c, local);
    return true;
}

bool outstation::accept(tcpip::address const& peer) {
    if (settings_.connected && !settings_.accept_new)
        return false;
    if (settings_.master_only) {
        tcpip::address master;
        // an unresolved master refuses everyone until its answer is in
        if (!services_.names.resolve(settings_.master, master) ||
            master.get_host_address() != peer.get_host_address())
            return false;
    }
    // A client takes incoming connections too, except within connect_pause_s of the last start.
    return !(settings_.type() == station_client && started_recently());
}

}  // namespace lum::serial::dnp3
