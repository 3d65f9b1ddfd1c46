/*
 * Passes bytes between the device and the network side, and turns the network side's messages into
 * requests to the serial stub. Open, close and backoff go out as new messages, leaving the
 * sender's record alone; the requests in the table are renamed in place, so the answer lands in
 * the record the sender holds.
 */
#include "lum/serial/raw/serial_pipe.h"

namespace lum::serial::raw {

namespace {

// A request the serial stub answers in the same record.
constexpr struct {
    int from;
    int to;
} relabelled[] = {
    {msg_get_signals, msg_port_get_signals},
    {msg_set_signals, msg_port_set_signals},
    {msg_get_parameter, msg_port_get_parameter},
    {msg_set_parameter, msg_port_set_parameter},
    {msg_purge, msg_port_purge},
};

}  // namespace

int serial_pipe::status_message_in(message& m) {
    switch (m.code) {
    case msg_net_up: {
        message open(msg_port_open);
        status_message_out(open);
        return 1;
    }
    case msg_net_down: {
        message close(msg_port_close);
        status_message_out(close);
        return 1;
    }
    case msg_backoff: {
        message backoff(msg_port_backoff);
        backoff.arg1 = m.arg1;
        status_message_out(backoff);
        return 1;
    }
    default: break;
    }
    // A code that is not in the table causes no request and still gets 1.
    for (auto const& r : relabelled) {
        if (m.code == r.from) {
            m.code = r.to;
            status_message_out(m);
            break;
        }
    }
    return 1;
}

void serial_pipe::serial_data_in(buffers::handle& h) {
    if (h.get_data_fill() == 0) {
        h.release();
        return;
    }
    net_data_out(h);
}

void serial_pipe::net_data_in(buffers::handle& h) { serial_data_out(h); }

}  // namespace lum::serial::raw
