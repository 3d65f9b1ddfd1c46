// The DNP3 gateway's network settings, record "serser-dnp3-net-<port>":
// "o=%d;l=%s;m=%d;q=%d;c=%s;f=%d;k=%d;n=%d;t=%d;g=%d;a=%d;d=%d;b=%d;p=%d",
// and its connection as last reported.  The web pages change the stored
// fields in place.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace lum::serial::dnp3 {

enum station_types : int { station_server = 0, station_client = 1, station_udp = 2 };

struct data {
    static constexpr int default_port = 20000;
    static constexpr int default_idle_s = 120;
    static constexpr int default_retry_s = 30;
    static constexpr int shortest_retry_s = 10;
    static constexpr int default_failures = 5;

    int station_type = station_server;   // [o] other values act as the server
    tcpip::address listen;               // [l] 0.0.0.0: any address; its port is [m]
    bool use_loopback = false;           // [q] bind to the controller's loopback address
    tcpip::FQDNAddress master;           // [c] host text; its port is [f]
    int idle_s = default_idle_s;         // [k] seconds without data; 0 none
    bool accept_new = false;             // [n]
    int retry_s = default_retry_s;       // [t] client: delay after a failed connection
    int failures = default_failures;     // [g] client: failures before it stops; 0 never
    int address = 0;                     // [a] shown only
    int udp_destination = 0;             // [d] 0 the master, else the last sender
    bool master_only = false;            // [b] accept connections from the master only
    bool nodelay = false;                // [p]

    configs::element record;

    // ---- reported, not stored
    bool connected = false;
    tcpip::address peer;   // the last peer

    data(configs::agent& agent, std::string const& port_name);

    // The station type as it acts.
    int type() const;
    // The record onto the defaults (a key missing gives its default).
    void update();
    // Raises the retry to its floor, then writes the record.
    void finalise();
};

}  // namespace lum::serial::dnp3
