// Reading the firewall's stored records: a record's value is a list of
// settings "k=v;", one key character each.  The readers here take the
// text as the store (or an imported file) holds it: any bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lum/tcpip/address.h"

namespace qv::zel::firewall {

struct setting {
    char key;
    std::string value;
};

// The settings of a record's value, in order.  A setting is a key
// character, "=" and a value ended by ";" or the text's end; the walk
// stops at the first setting without "=" after its key.
std::vector<setting> read_settings(std::string_view text);

// A signed decimal as strtol reads it (leading blanks, sign, digits up to
// the first other character; 0 without digits), held to the range of int.
int read_number(std::string const& text);
// Any non-zero number.
bool read_flag(std::string const& text);
// A dotted quad, else not set.  These records are written with dotted
// quads; a host name would be looked up at every read.
void read_address(std::string const& text, lum::tcpip::address& out);

// printf into a string.
std::string format_text(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv::zel::firewall
