/*
 * Carries a handler's outgoing buffers and status messages to whatever its stub has installed
 * through set_connections. The three bases share the send helpers, which test the pointer at each
 * call, so connections can be installed, swapped or taken away between calls. Status calls are
 * synchronous: the receiver writes its answer into the caller's message before the call returns.
 */
#include "lum/serial/handlers.h"

namespace lum::serial {

namespace {

// The answers of an out-call without a connection.
constexpr int serial_handler_unconnected = 0;
constexpr int other_unconnected = 1;

// Without a connection the handle is left as it came: nothing is released here, so the buffer
// stays with the caller.
void send(data_connection const* to, buffers::handle& h) {
    if (to)
        (*to)(h);
}

// The fallback result leaves the message untouched, so a query's arg1 then still holds what the
// sender put there.
int send(status_connection const* to, message& m, int unconnected) {
    return to ? (*to)(m) : unconnected;
}

}  // namespace

void serial_handler::serial_data_out(buffers::handle& h) { send(serial_data_out_, h); }
void serial_handler::net_data_out(buffers::handle& h) { send(net_data_out_, h); }
int serial_handler::status_message_out(message& m) {
    return send(status_message_out_, m, serial_handler_unconnected);
}
void serial_handler::set_connections(data_connection const* serial_out,
                                     data_connection const* net_out,
                                     status_connection const* status_out) {
    serial_data_out_ = serial_out;
    net_data_out_ = net_out;
    status_message_out_ = status_out;
}

void filter_handler::net_data_out(buffers::handle& h) { send(net_data_out_, h); }
void filter_handler::serial_data_out(buffers::handle& h) { send(serial_data_out_, h); }
int filter_handler::status_message_out(message& m) {
    return send(status_message_out_, m, other_unconnected);
}
// Net comes before serial here, the reverse of serial_handler. Both parameters have the same type,
// so the compiler accepts them swapped.
void filter_handler::set_connections(data_connection const* net_out,
                                     data_connection const* serial_out,
                                     status_connection const* status_out) {
    net_data_out_ = net_out;
    serial_data_out_ = serial_out;
    status_message_out_ = status_out;
}

// A null address is passed on unchanged; it is the receiver that takes it as the connected peer.
void network_handler::net_data_out(buffers::handle& h, tcpip::address* to) {
    if (net_data_out_)
        (*net_data_out_)(h, to);
}
void network_handler::serial_data_out(buffers::handle& h) { send(serial_data_out_, h); }
int network_handler::status_message_out(message& m) {
    return send(status_message_out_, m, other_unconnected);
}
void network_handler::set_connections(addressed_connection const* net_out,
                                      data_connection const* serial_out,
                                      status_connection const* status_out) {
    net_data_out_ = net_out;
    serial_data_out_ = serial_out;
    status_message_out_ = status_out;
}

}  // namespace lum::serial
