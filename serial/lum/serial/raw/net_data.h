// The raw network pipe's settings, record "serser-raw-net-<port>":
// "s=%d;d=%d;l=%s;m=%d;q=%d;r=%d;c=%s;f=%d;t=%d;b=%d;n=%d;k=%u;p=%d",
// and its connection as last reported.  The web pages change the stored
// fields in place.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace lum::serial::raw {

enum net_types : int { net_tcp = 1, net_udp = 2 };

enum net_directions : int {
    direction_connect = 0,   // connect out
    direction_listen = 1,
    direction_both = 2,      // listen, and connect out when serial data waits
};

struct net_data {
    // Connect retries come at most this often, in seconds.
    static constexpr int shortest_retry_s = 10;
    static constexpr int default_retry_s = 30;
    static constexpr int default_failures = 10;

    // ---- stored (record keys in brackets)
    int net_type = net_tcp;                  // [s] net_types
    int net_direction = direction_listen;    // [d] net_directions
    bool use_loopback = false;               // [q] listen on the controller's loopback address
    tcpip::address listen;                   // [l] not valid: any address; its port is [m]
    tcpip::FQDNAddress connect;              // [c] host text; its port is [f]
    bool reply_to_last = false;              // [r] UDP: to the sender of the last datagram
    int connect_retry_s = default_retry_s;   // [t] seconds between attempts, at least 10
    int connect_failures = default_failures; // [b] direction 2: failures before a pause; 0 never
    bool accept_new = true;                  // [n] a new client replaces the connected one
    unsigned keepalive_min = 0;              // [k] TCP keep-alive idle minutes; 0 off
    bool nodelay = false;                    // [p] TCP no-delay

    configs::element record;

    // ---- reported, not stored
    bool connected = false;
    tcpip::address peer;

    net_data(configs::agent& agent, std::string const& port_name, int default_port);

    // The record onto the defaults (a key missing gives its default).
    void update();
    // Writes the record (a retry below the floor is raised first).
    void finalise();

private:
    int default_port_;
};

}  // namespace lum::serial::raw
