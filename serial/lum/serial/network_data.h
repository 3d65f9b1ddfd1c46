// The network side's connection status of one port, as the web pages and
// the SNMP serial table show it.  The loop writes it; other threads read
// a consistent copy (network_stub::get_status).
#pragma once

#include <string>

#include "lum/tcpip/address.h"

namespace lum::serial {

// The connection states.
enum connection_states : int {
    connection_idle = 0,
    connection_connecting = 1,
    connection_up = 2,
};

struct network_data {
    std::string name;                    // the port's
    bool started = false;                // the stub is started
    int state = connection_idle;         // connection_states
    tcpip::address peer;                 // of the last connection
    unsigned long connected_since = 0;   // uptime (s) when it came up
    // What the handler reports of a link of its own (msg_link_state).
    bool link_active = false;
    int link_state = 0;                  // 1 in progress, 2 established
    tcpip::address link_peer;
    unsigned long link_since = 0;        // uptime (s) when it last became established
};

}  // namespace lum::serial
