// Reading the IPsec records: setting lists walked letter by letter.
#pragma once

#include <cstdlib>
#include <string>

#include "lum/configs/element.h"

namespace qv::zel::ipsec {

constexpr int DECIMAL = 10;

// Calls f(letter, value) for every setting of the record; with last_key,
// that letter's value runs to the end of the record.
template <typename F>
void ReadRecord(lum::configs::element& e, char last_key, F f) {
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(e, ';', value, next, last_key))
        f(k, value);
}

// Unsigned decimal, as the records store numbers.
inline int Number(char const* v) { return static_cast<int>(std::strtoul(v, nullptr, DECIMAL)); }
// Prefix lengths are signed (-1 none).
inline int Signed(char const* v) { return static_cast<int>(std::strtol(v, nullptr, DECIMAL)); }
inline bool Flag(char const* v) { return std::strtoul(v, nullptr, DECIMAL) != 0; }
inline std::string Cut(char const* v, std::size_t max) { return std::string(v).substr(0, max); }

}  // namespace qv::zel::ipsec
