// Policy routes ("policy-route-<index>": traffic matched by the firewall
// sent to a next hop of its own) and QoS routes ("qos-route-<index>":
// traffic matched by the firewall classified into one of three shaping
// classes), with the per-WAN shaping setting and the next hops in use.
// Both keep the firewall's match first in their record, then their own
// keys; valid is "o", enabled "z".
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/tcpip/address.h"
#include "qv/zel/firewall/list_entry.h"
#include "qv/zel/interface/types.h"

namespace qv::zel::router {

// The chains a policy route can take.
enum policy_chains : int { CHAIN_FORWARDED = 0, CHAIN_FROM_UNIT = 2 };
// The QoS queues (any other value is the normal one).
enum qos_queues : int { QUEUE_HIGH = 0, QUEUE_NORMAL = 1, QUEUE_LOW = 2 };

// Own keys "o=%d;z=%d;p=<interface>;r=<chain>;q=<gateway>".
class policy_route : public firewall::list_entry {
public:
    policy_route(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 chain, 2 source address, 3 source ports, 4 destination address,
    // 5 destination ports, 6 interface NONE without a gateway, 7 nothing
    // left to match.  Clears the bits that cannot apply first.
    int validate();

    int chain = CHAIN_FORWARDED;       // r
    int interface = interface::NONE;   // p; NONE: the gateway is the next hop
    lum::tcpip::address gateway;       // q
    unsigned mark = 0;                 // of its next hop, set by each run; 0 none
};

// Own keys "o=%d;p=<queue>;z=%d".
class qos_route : public firewall::list_entry {
public:
    qos_route(lum::configs::agent& agent, int index);
    void update();
    void finalise();
    void rekey(int index) { rename(index); }
    // 1 source address, 2 source ports, 3 destination address,
    // 4 destination ports, 5 nothing but the output interface to match.
    int validate();

    int queue = QUEUE_NORMAL;   // p
};

// The shaping of one WAN link.
struct qos_config {
    int interface = interface::NONE;
    bool enabled = false;
    int rate = 0;   // kbit/s
};

// One next hop in use.  Told apart by device, gateway and device-only.
struct policy_route_data {
    std::string device;
    bool used = false;
    unsigned mark = 0;
    lum::tcpip::address gateway;
    bool device_only = false;
};

// Marks from 65536 up; a mark's table is the mark - 65335 (201 for the
// first), and its rule's preference is the table number.
constexpr unsigned first_policy_mark = 0x10000;
constexpr unsigned policy_table_offset = 65335;
// The part of the packet mark that belongs to policy routes; the firewall's
// tags live in the part below.
constexpr unsigned policy_mark_mask = 0xffff0000;
constexpr int policy_mark_shift = 16;
inline int policy_table(unsigned mark) { return static_cast<int>(mark - policy_table_offset); }
// What a next hop's mark puts on its packets and its rule matches: the n-th
// mark from 65536 as n in the policy part (65536 is 0x10000, 65537
// 0x20000), so that no mark reaches into the tags below and each one is
// told apart under the mask.
inline unsigned policy_packet_mark(unsigned mark) {
    return (mark - first_policy_mark + 1) << policy_mark_shift;
}

}  // namespace qv::zel::router
