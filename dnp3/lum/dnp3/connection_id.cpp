/*
 * Builds connection ids whose prefix keeps the transports apart; a TCP id leaves out the port, a
 * UDP id includes it.
 */
#include "lum/dnp3/connection_id.h"

namespace lum::dnp3 {

void generate_tcp_id(lum::tcpip::address const& peer, std::string& id) {
    id = "T:" + peer.get_address_str();
}

void generate_udp_id(lum::tcpip::address const& peer, std::string& id) {
    id = "U:" + peer.get_addr_port_str();
}

void generate_serial_id(std::string const& device, std::string& id) { id = "S:" + device; }

}  // namespace lum::dnp3
