// The Modbus framer's settings, record "ss-modbus-framer-<port>":
// "m=%d;r=%d;f=%d;a=%d".  The web pages change them in place.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace lum::serial::filter::modbus {

struct data {
    static constexpr int shortest_response_ms = 100;
    static constexpr int shortest_framing_ms = 10;

    static constexpr int rtu = 0;
    static constexpr int default_response_ms = 1000;
    static constexpr int default_framing_ms = 50;
    static constexpr int default_retries = 2;

    int framing = rtu;                         // [m] rtu (also with no m), other ASCII
    int response_ms = default_response_ms;     // [r] time-out for an answer
    int framing_ms = default_framing_ms;       // [f] RTU silence that ends an answer
    int retries = default_retries;             // [a] transmissions after the first

    configs::element record;

    data(configs::agent& agent, std::string const& port_name);

    // The record onto the defaults; values below the floors stand until
    // the next save.
    void update();
    // Raises the time-outs to their floors, then writes the record.
    void finalise();
};

}  // namespace lum::serial::filter::modbus
