/*
 * Passes data both ways between one Modbus TCP client and the serial side, and counts ticks to
 * find an idle client. Connection messages from the stub set the connected flag, which accept()
 * reads, and raise or drop the serial side.
 */
#include "lum/serial/modbus/gateway.h"

#include "lum/serial/send_status.h"
#include "lum/serial/shared_answers.h"
#include "lum/tcpip/socket.h"

namespace lum::serial::modbus {

gateway::gateway(configs::agent& agent, std::string const& port_name, buffers::pool&, os::mutex&)
    : settings_(agent, port_name) {}

void gateway::net_data_in(buffers::handle& h, tcpip::address*) {
    if (!h.empty() && h.get_data_fill() > 0) {
        countdown_ = settings_.idle_s;
        serial_data_out(h);
        return;
    }
    // A tick carries no data, so its buffer goes back instead of on to the serial side.
    h.release();
    if (settings_.idle_s == 0) {
        countdown_ = 0;
        return;
    }
    // With idle_s 300 and a tick each second, the 300th tick without data brings the count to 0
    // and asks the stub to close.
    if (--countdown_ < 1)
        send_status(*this, msg_close_request);
}

int gateway::status_message_in(message& m) {
    switch (m.code) {
    case msg_connected:
        countdown_ = settings_.idle_s;
        settings_.connected = true;
        send_status(*this, msg_net_up);
        break;
    case msg_disconnected:
        settings_.connected = false;
        send_status(*this, msg_net_down);
        break;
    // Zero turns the ticks off, as no idle limit needs counting.
    case msg_query_tick_period: m.arg1 = settings_.idle_s != 0 ? tick_period_us : 0; break;
    case msg_query_transport: m.arg1 = tcpip::tcp; break;
    default:
        shared_answer(*this, m, {protocol_tcp, settings_.listen.get_host_port(), settings_.nodelay,
                                 settings_.connected});
        break;
    }
    return 1;
}

bool gateway::listen(controller&, tcpip::address& local) {
    local = settings_.listen;
    return true;
}

bool gateway::accept(tcpip::address const&) {
    return !settings_.connected || settings_.accept_new;
}

}  // namespace lum::serial::modbus
