// The status messages that the listening network handlers (telnet,
// Modbus, DNP3) answer alike.
#pragma once

#include "lum/serial/handlers.h"

namespace lum::serial {

// IP protocol numbers, as the firewall takes them.
inline constexpr int protocol_tcp = 6;
inline constexpr int protocol_udp = 17;

struct listener_state {
    int protocol;        // of the listening socket
    int port;            // its port
    bool nodelay;
    bool& connected;     // a hang-up from the serial side clears it
};

// msg_query_listen_port, msg_serial_backoff (passed on as msg_backoff),
// msg_query_nodelay, and msg_hang_up (the client is closed); false for
// any other message.
bool shared_answer(network_handler& h, message& m, listener_state const& state);

}  // namespace lum::serial
