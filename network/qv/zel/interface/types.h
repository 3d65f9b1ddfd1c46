// What every owner and reader of the interface registry shares: interface
// ids, classes, modes and the event bits handed with an event.
#pragma once

#include <cstdint>

namespace qv::zel::interface {

class data;

// Interface ids: a plain integer wherever one is passed or stored.
enum interfaces : int {
    LAN = 0,
    CELLULAR = 1,           // reserved, never registered
    LOOPBACK = 2,
    SSL_VPN = 3,
    WAN_PORT = 5,
    IPSEC_FIRST = 7,        // 7 + group + 4 x tunnel (0 primary, 1 secondary)
    IPSEC_LAST = 14,
    GRE_FIRST = 15,         // 15 + tunnel index
    GRE_LAST = 19,
    PPTP_L2TP_FIRST = 20,
    PPTP_L2TP_LAST = 22,
    SERIAL_PPP_FIRST = 30,  // 30 + serial port
    DSL_FIRST = 40,
    DSL_LAST = 47,
    NONE = 50,              // no interface; ids from 50 up are never entries
};

enum class interface_class : int { local = 0, wan = 1, vpn = 2, serial_ppp = 3, gre = 4 };

// The bits of one event.
enum event_bits : std::uint32_t {
    EVENT_STATE = 1,        // up and running, or not
    EVENT_ADDRESS = 2,
    EVENT_NETMASK = 4,
    EVENT_GATEWAY = 8,      // gateway or peer address
    EVENT_EXTERNAL = 0x80,  // the link's marker file was found
};

// An entry's mode (the stored "m"); other values are kept and applied as
// nothing.
enum modes : std::uint32_t { MODE_OFF = 0, MODE_STATIC = 1, MODE_DHCP = 2 };

// An entry's state: its device up and running, or not.
enum states : std::uint32_t { DOWN = 0, UP = 1 };

// One queued event.
struct event_record {
    data* entry;            // owned by the registry
    std::uint32_t events;   // event_bits
};

}  // namespace qv::zel::interface
