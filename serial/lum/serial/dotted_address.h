// The listen address and port as the serial functions' records hold
// them: a dotted address only (a name would be looked up on the loop),
// the port in a setting of its own.
#pragma once

#include <string>

#include "lum/tcpip/address.h"

namespace lum::serial {

// The dotted host part of `text` (what stands before a ':'), valid, with
// `port`; not valid (any address) when the text holds none.
tcpip::address dotted_address(std::string const& text, int port);

// As dotted_address, but 0.0.0.0 (valid) where the text has no address.
tcpip::address listen_address(std::string const& text, int port);

// A port setting as the address's port setter reads it.
int record_port(char const* text);

}  // namespace lum::serial
