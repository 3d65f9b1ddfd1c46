// The modem network side's settings, record "ss-modem-em-net-<port>":
// "d=%d;l=%s;m=%d;q=%d;n=%d;c=%s;f=%d;s=%d;k=%d;p=%d;a=%d".  The web
// pages change them in place.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/serial/modem/phone_book.h"
#include "lum/tcpip/address.h"

namespace lum::serial::modem {

enum dial_modes : int {
    dial_fixed = 0,        // every number dials the connect host
    dial_address = 1,      // the dial string is the address and port
    dial_phone_book = 2,   // the dial string is looked up
};

struct net_data {
    static constexpr char const* record_prefix = "ss-modem-em-net-";

    // ---- stored (record keys in brackets)
    int dial_mode = dial_fixed;        // [d]
    tcpip::FQDNAddress connect;        // [c] host, [f] port
    bool can_listen = true;            // [n]
    tcpip::address listen;             // [l] not valid: any address; its port [m]
    bool use_loopback = false;         // [q]
    bool signal_on_answer = false;     // [s] a byte 0x01 tells the caller the call is answered
    int keepalive = 0;                 // [k] minutes; 0 off
    bool nodelay = false;              // [p]
    int alternate_separator = 0;       // [a] character code standing for ':'; 0 none

    configs::element record;
    phone_book* book = nullptr;        // in use; owned when own_book
    bool own_book = false;

    net_data(configs::agent& agent, std::string const& port_name, int default_port);

    // The record onto the defaults (a key missing gives its default).
    void update();
    void finalise();

private:
    int default_port_;
};

}  // namespace lum::serial::modem
