// One of the endpoint's four sessions: a TCP master's connection, a UDP
// peer, or a connection out to a persistent master.  Session i uses the
// outstation's data link i.
#pragma once

#include <deque>

#include "lum/dnp3/bytes.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"

namespace qv::zel::dnp3 {

class session {
public:
    void reset() {
        peer = lum::tcpip::address();
        socket = nullptr;
        frames.clear();
        last_activity = 0;
        persistent = false;
        pending_channel = -1;
    }
    bool is_free() const { return socket == nullptr; }

    lum::tcpip::address peer;
    lum::tcpip::socket* socket = nullptr;   // none when free
    std::deque<lum::dnp3::Bytes> frames;    // waiting for the TCP connection
    unsigned long last_activity = 0;        // uptime seconds
    bool persistent = false;                // reserved for a persistent master (UDP)
    int pending_channel = -1;               // connection out under way
};

}  // namespace qv::zel::dnp3
