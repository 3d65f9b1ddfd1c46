// Small text helpers of the SNMP configuration's web functions.
#pragma once

#include <string>
#include <vector>

namespace lum::snmp {

// Appends every maximal run of characters not among `separators`, in
// order; a text of separators only gives none.
void tokenise(std::string const& text, std::vector<std::string>& words, char const* separators);
// The first character that is not white space.
char const* chew_whitespace(char const* text);
// Removes the leading white space.
void strip_leading_wspace(std::string& text);

}  // namespace lum::snmp
