// Reading the setting lists of store elements ("a=1;b=2;"): one letter,
// an equals sign, a value and a semicolon each.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "lum/configs/element.h"

namespace qv::zel::settings {

// Decimal; a text that is not a number reads as 0.
inline int number(char const* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

inline std::uint32_t unsigned_number(char const* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

// Calls f(letter, value) for each setting of the element, in order.
template <typename F>
void each(lum::configs::element& e, F f) {
    char* value = nullptr;
    char* next = nullptr;
    while (char letter = lum::configs::tokenise_element(e, ';', value, next))
        f(letter, value);
}

}  // namespace qv::zel::settings
