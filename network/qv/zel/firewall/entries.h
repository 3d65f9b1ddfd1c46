// The four user lists' entries: port forwards, custom filters, MAC
// filters and custom NAT rules.  Each is stored in its own record, the
// match first, then its own keys; validate() answers 0 and marks the
// entry valid, or answers the code of the first fault.
#pragma once

#include <string>

#include "lum/tcpip/address.h"
#include "qv/zel/firewall/list_entry.h"
#include "qv/zel/interface/types.h"

namespace qv::zel::firewall {

// "port-fwd-%d": traffic arriving on the match's input interface for the
// interface's own addresses goes on to the target.
class port_forward : public list_entry {
public:
    port_forward(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 destination ports (TCP, UDP), 2 source address, 3 target address,
    // 4 target ports, 5 source MAC.
    int validate();

    lum::tcpip::address target;     // p
    int target_port = -1;           // q; -1: the destination port is kept
    int target_port_end = -1;       // r
};

// "custom-filter-%d": accept or drop what the match names.
class custom_filter : public list_entry {
public:
    enum chains : int { FORWARDED = 0, TO_UNIT = 1, FROM_UNIT = 2 };
    custom_filter(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 source address, 2 source ports, 3 destination address,
    // 4 destination ports, 5 nothing left to match, 6 source MAC.
    int validate();

    int chain = FORWARDED;   // q
    int action = 0;          // p; 0 accept, else drop
};

// "mac-filter-%d": what happens to a LAN host's traffic by its address.
class mac_filter : public list_entry {
public:
    static constexpr int drop = 1;
    mac_filter(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 source MAC.
    int validate();

    int to_unit = 0;      // p; drop (1) or pass on
    int forwarded = 0;    // q; likewise
};

// "custom-nat-%d": source, destination or one-to-one address translation.
class custom_nat : public list_entry {
public:
    enum actions : int { SOURCE_NAT = 0, DESTINATION_NAT = 1, ONE_TO_ONE = 2 };
    enum chains : int { ARRIVING = 0, LOCAL = 2 };
    custom_nat(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 chain, 2 source address, 3 source ports, 4 destination address,
    // 5 destination ports, 6 target address, 7 nothing left to match,
    // 8 source MAC.
    int validate();

    int action = SOURCE_NAT;                        // q
    int chain = ARRIVING;                           // x; destination NAT only
    int target_interface = interface::NONE;         // p; NONE: the target address
    lum::tcpip::address target;                     // r
    lum::tcpip::address target_end;                 // s; not set: one address
    int target_port = -1;                           // t; -1: kept
    int target_port_end = -1;                       // u
    bool drop_direct = false;                       // d (the second "d")
};

}  // namespace qv::zel::firewall
