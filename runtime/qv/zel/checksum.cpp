/*
 * Sums 16-bit words, adds the carries back into the low half and returns the complement.
 */
#include "qv/zel/checksum.h"

#include <cstdint>

namespace qv::zel {

unsigned short CalculateCheck(unsigned char const* data, unsigned len) {
    std::uint32_t sum = 0;
    unsigned i = 0;
    for (; i + 1 < len; i += 2) {
        sum += static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8);
        // Folding once the top bit is set keeps the 32-bit sum from overflowing.
        if (sum & 0x80000000u)
            sum = (sum & 0xffff) + (sum >> 16);
    }
    if (i < len)
        sum += data[i];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<unsigned short>(~sum & 0xffff);
}

}  // namespace qv::zel
