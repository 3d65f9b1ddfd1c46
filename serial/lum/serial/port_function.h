// One port function: the handlers the controller selects on a port's
// stubs, and optionally the stubs of other ports that the function
// takes over.
#pragma once

namespace lum::serial {

struct port_function {
    port_function() = default;
    port_function(int serial, int filter_id, int network, unsigned long network_stubs,
                  unsigned long serial_stubs)
        : serial_handler(serial),
          filter(filter_id),
          network_handler(network),
          network_mask(network_stubs),
          serial_mask(serial_stubs) {}

    int serial_handler = 0;          // id, 0 none
    int filter = 0;                  // id, 0 none
    int network_handler = 0;         // id, 0 none
    unsigned long network_mask = 0;  // bit j: port j's network stub belongs to the function
    unsigned long serial_mask = 0;   // bit j: port j's serial stub belongs to the function

    // With either mask 0 the function uses only its own port's stubs.
    bool spans_ports() const { return network_mask != 0 && serial_mask != 0; }
};

}  // namespace lum::serial
