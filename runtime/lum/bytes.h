// Integers in the little-endian records of drivers and peers, written and
// read byte by byte so that no struct layout or host order is involved.
#pragma once

#include <cstdint>

namespace lum::bytes {

inline void put_le32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t get_le32(unsigned char const* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

}  // namespace lum::bytes
