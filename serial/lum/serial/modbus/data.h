// The Modbus gateway's settings, record "serser-modbus-net-<port>":
// "l=%s;m=%d;n=%d;k=%d;p=%d", and whether a client is connected.  The web
// pages change the stored fields in place.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace lum::serial::modbus {

struct data {
    static constexpr int default_port = 502;
    static constexpr int default_idle_s = 300;

    tcpip::address listen;              // [l] 0.0.0.0: any address; its port is [m]
    bool accept_new = true;             // [n] a new client replaces the connected one
    int idle_s = default_idle_s;        // [k] seconds without data; 0 none
    bool nodelay = false;               // [p] TCP no-delay

    configs::element record;

    bool connected = false;             // not stored

    data(configs::agent& agent, std::string const& port_name);

    // The record onto the defaults (a key missing gives its default).
    void update();
    void finalise();
};

}  // namespace lum::serial::modbus
