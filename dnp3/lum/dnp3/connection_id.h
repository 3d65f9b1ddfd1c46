// The connection ids that name a master's connection in its association:
// "T:" and the dotted address of a TCP master, "U:" and the address and
// port of a UDP peer, "S:" and a device name.  Each sets `id`.
#pragma once

#include <string>

#include "lum/tcpip/address.h"

namespace lum::dnp3 {

void generate_tcp_id(lum::tcpip::address const& peer, std::string& id);
void generate_udp_id(lum::tcpip::address const& peer, std::string& id);
void generate_serial_id(std::string const& device, std::string& id);

}  // namespace lum::dnp3
