// Server addresses and ports of the RADIUS client (IPv4, host order).
#pragma once

#include <cstdint>
#include <string>

namespace qv::zel::radius {

// A positive decimal number is the port; else the named UDP service's
// port from the system's table; else default_port.
int getport(char const* text, int default_port);
// A strict dotted quad.
bool good_ipaddr(char const* text);
std::uint32_t ipstr2long(char const* text);
// A dotted quad or a host name (system resolver); 0 when neither works.
std::uint32_t get_ipaddr(char const* host);
std::string ipaddr2str(std::uint32_t address);

}  // namespace qv::zel::radius
