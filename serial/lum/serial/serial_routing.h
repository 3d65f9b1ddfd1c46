// What a serial stub needs of the serial controller: the routing of its
// port's data and status messages to the network side.
#pragma once

#include "lum/buffers/buffers.h"
#include "lum/serial/message.h"
#include "lum/serial/port_services.h"

namespace lum::serial {

class serial_routing {
public:
    virtual ~serial_routing() = default;
    // Data of port `port` for every network stub routed to it.
    virtual void serial_data_to_net(int port, buffers::handle& h) = 0;
    // A status message of port `port` for the network handlers routed to
    // it; the last result (0 when none is routed).
    virtual int serial_status_message(int port, message& m) = 0;
    // Whether the network side of port `port` takes more data now; a stub
    // reads its device only while it does.  By default it always does.
    virtual bool network_has_room(int port);
    // The loop's clock and the name resolver, for the handlers the stub
    // makes; by default the system's clock and a resolver of the process.
    virtual port_services const& services();
};

}  // namespace lum::serial
