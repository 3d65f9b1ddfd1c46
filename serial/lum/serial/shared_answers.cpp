/*
 * Answers queries by writing into the message itself, and turns back-off and hang-up into status
 * messages sent through the handler; a hang-up clears the caller's connected flag before asking
 * for the close.
 */
#include "lum/serial/shared_answers.h"

#include "lum/serial/send_status.h"

namespace lum::serial {

bool shared_answer(network_handler& h, message& m, listener_state const& state) {
    switch (m.code) {
    case msg_query_listen_port:
        m.arg1 = state.protocol;
        m.arg2 = state.port;
        return true;
    case msg_serial_backoff: send_status(h, msg_backoff, m.arg1); return true;
    case msg_query_nodelay: m.arg1 = state.nodelay; return true;
    case msg_hang_up:
        state.connected = false;
        send_status(h, msg_close_request);
        return true;
    default: return false;
    }
}

}  // namespace lum::serial
