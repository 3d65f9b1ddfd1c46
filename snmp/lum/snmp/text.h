// Small text helpers of the SNMP configuration's web functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lum::snmp {

// Appends every maximal run of characters not among `separators`, in
// order; a text of separators only gives none.
void tokenise(std::string const& text, std::vector<std::string>& words, char const* separators);
// The first character that is not white space.
char const* chew_whitespace(char const* text);
// Removes the leading white space.
void strip_leading_wspace(std::string& text);
// Whether the text begins with `word` followed by a blank, a tab, the
// line break or its end: "trap2sink 10.0.0.1" is not "trap2sink 10.0.0.10".
bool begins_with_word(std::string_view text, std::string_view word);
// A control character would end a line, or an entry, where snmpd.conf
// and the records do not expect it.
bool has_control_character(std::string_view text);

}  // namespace lum::snmp
