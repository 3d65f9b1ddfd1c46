// The match part of every firewall list entry (and of the router's
// policy routes): which packets a rule is about.  Only the criteria whose
// bit is set in `present` take part.
//
// Stored first in the entry's record, as
// "a=%d;b=%d;c=%d;d=%d;m=%s;e=%s;f=%d;g=%d;h=%d;i=%s;j=%d;k=%d;l=%d;"
// followed by the entry's own keys.
#pragma once

#include <string>
#include <vector>

#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/types.h"

namespace qv::zel::firewall {

// The bits of packet_match::present.
enum match_bits : int {
    MATCH_INPUT_INTERFACE = 1,
    MATCH_OUTPUT_INTERFACE = 2,
    MATCH_PROTOCOL = 4,
    MATCH_SOURCE_ADDRESS = 8,
    MATCH_SOURCE_PORT = 16,
    MATCH_DESTINATION_ADDRESS = 32,
    MATCH_DESTINATION_PORT = 64,
    MATCH_SOURCE_MAC = 128,
};

// IP protocol numbers the firewall treats apart.
enum protocols : int { PROTOCOL_ICMP = 1, PROTOCOL_TCP = 6, PROTOCOL_UDP = 17 };

inline bool has_ports(int protocol) { return protocol == PROTOCOL_TCP || protocol == PROTOCOL_UDP; }

// The one port rule: a first port in 1..65535; an end of -1 (a single
// port) or in 1..65535 and not below the first.
bool ports_pass(int first, int end);

class packet_match {
public:
    packet_match();
    ~packet_match();

    // Takes keys a to m from the settings (the first "d" only: a custom
    // NAT entry's own part has a second one).
    void update(std::vector<setting> const& settings);
    void update(lum::configs::element& record);
    // Prefixes the match to the entry's own part, which the record holds
    // now; the whole is cut to the record's 196 characters.
    void finalise(lum::configs::element& record) const;

    bool has(int bit) const { return (present & bit) != 0; }
    void set(int bit, bool on) { present = on ? present | bit : present & ~bit; }

    int present = 0;
    int input_interface = interface::NONE;
    int output_interface = interface::NONE;
    int protocol = 0;
    std::string source_mac;
    lum::tcpip::address source;
    int source_prefix = -1;
    int source_port = -1;
    int source_port_end = -1;
    lum::tcpip::address destination;
    int destination_prefix = -1;
    int destination_port = -1;
    int destination_port_end = -1;
};

}  // namespace qv::zel::firewall
