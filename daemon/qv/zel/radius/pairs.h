// Attribute value pairs: one attribute each, as sent or received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/zel/radius/dictionary.h"

namespace qv::zel::radius {

inline constexpr std::size_t pair_name_limit = 40;
inline constexpr std::size_t value_limit = 253;  // bytes of one attribute's value

struct value_pair {
    std::string name;
    std::uint32_t attribute = 0;  // vendor in the upper 16 bits
    value_type type = value_type::string;
    std::uint32_t lvalue = 0;  // integer, address (host order) or date
    std::string strvalue;      // string values; at most value_limit bytes
    bool has_tag = false;
    std::uint8_t tag = 0;
    int encrypt = 0;
};

using pair_list = std::vector<value_pair>;

// A pair for `attribute`, named and typed from the dictionary, else
// "Attr-<number>" as a string.
value_pair paircreate(dictionary const& dict, std::uint32_t attribute);
// Moves every pair of `attribute` from `from` to the end of `to`.
void pairmove2(pair_list& to, pair_list& from, std::uint32_t attribute);
// The first pair of `attribute`, or null.
value_pair const* pairfind(pair_list const& list, std::uint32_t attribute);
// Overwrites the pairs' texts before they go (they may hold a password).
void pairfree(pair_list& list);

// One line of "Name = value" items, separated by commas, into pairs
// appended to `out`.  Integer values may be value names of the
// dictionary; address values are resolved.  False, with a message in
// `error`, when the line cannot be read.
bool userparse(dictionary const& dict, std::string_view text, pair_list& out, std::string& error);

}  // namespace qv::zel::radius
