// A listen address as the serial functions' records hold it: a dotted
// address only (a name would be looked up on the loop), with the port
// after it or in its own setting.
#pragma once

#include <string>

#include "lum/tcpip/address.h"

namespace lum::serial {

// The dotted host part of `text` (what stands before a ':'), valid, with
// `port`; not valid (any address) when the text holds none.
tcpip::address dotted_address(std::string const& text, int port);

}  // namespace lum::serial
