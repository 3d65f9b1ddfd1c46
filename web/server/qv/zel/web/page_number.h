// Numbers as the pages send them.
#pragma once

#include <climits>
#include <cstdint>

namespace qv::zel::web {

// Unsigned decimal; what is not a number reads as 0, and a number too big
// for 32 bits as the largest.
inline std::uint32_t page_number(char const* text) {
    std::uint64_t n = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + static_cast<std::uint64_t>(*text - '0');
        if (n > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(n);
}

// The same for an int setting: what does not fit is the largest.
inline int page_int(char const* text) {
    std::uint32_t const n = page_number(text);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

}  // namespace qv::zel::web
