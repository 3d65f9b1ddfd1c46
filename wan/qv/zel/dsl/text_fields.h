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

// The text with &, <, >, " and ' written as XML entities, for an
// attribute value.
std::string xml_attribute(std::string_view text);

}  // namespace qv::zel::dsl
