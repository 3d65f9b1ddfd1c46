// Small readers of the module's text lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lum/tcpip/address.h"

namespace qv::zel::dsl {

// The fields of a line split at spaces and tabs, empty fields skipped.
std::vector<std::string> blank_fields(std::string_view line);

// A strict dotted quad; anything else leaves `out` not valid (a name is
// never looked up).  True when one was read.
bool read_dotted_quad(std::string const& text, lum::tcpip::address& out);

// One line of the module's network state ('n'): "<name> <up> <address>
// <rx bytes> <rx packets> <tx bytes> <tx packets> [<peer>]".
struct network_state_report {
    bool up = false;
    lum::tcpip::address address;          // not valid unless a dotted quad
    unsigned counters[4] = {0, 0, 0, 0};  // rx bytes, rx packets, tx bytes, tx packets
    lum::tcpip::address peer;             // not valid when absent or garbled
};
// False for a line of another interface (its whole first field differs
// from `name`) or with fewer than seven fields.
bool read_network_state(std::string_view line, std::string_view name, network_state_report& out);

// A "nameserver <address>" line of the module's DNS file: true with the
// address when it is a dotted quad.
bool read_nameserver(std::string_view line, lum::tcpip::address& out);

// The text with &, <, >, " and ' written as XML entities, for an
// attribute value.
std::string xml_attribute(std::string_view text);

}  // namespace qv::zel::dsl
