// The telnet server's settings, record "serser-telnet-serv-<port>":
// "l=%s;m=%d;n=%d;t=%d;p=%d", and its connection as last reported.  The
// web pages change the stored fields in place.
#pragma once

#include <cstdint>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace lum::serial::telnet {

struct telnet_data {
    // ---- stored (record keys in brackets)
    tcpip::address listen;        // [l] 0.0.0.0: any address; its port is [m]
    bool accept_new = true;       // [n] a new client replaces the connected one
    std::uint32_t keepalive = 0;  // [t] TCP keep-alive for the stub; 0 off
    bool nodelay = false;         // [p] TCP no-delay

    configs::element record;

    // ---- reported, not stored
    bool connected = false;
    tcpip::address peer;

    telnet_data(configs::agent& agent, std::string const& port_name, int default_port);

    // The record onto the defaults (a key missing gives its default).
    void update();
    void finalise();

private:
    int default_port_;
};

}  // namespace lum::serial::telnet
