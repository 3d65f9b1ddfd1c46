#include "lum/crc/bits16.h"

namespace lum::crc {

bits16::bits16(unsigned short init, unsigned short poly) : initial_(init), value_(init) {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned short entry = static_cast<unsigned short>(i);
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? static_cast<unsigned short>((entry >> 1) ^ poly)
                                : static_cast<unsigned short>(entry >> 1);
        table_[i] = entry;
    }
    for (unsigned i = 0; i < 256; ++i)
        pair_[i] = static_cast<unsigned short>(table_[table_[i] & 0xFF] ^ (table_[i] >> 8));
}

unsigned short bits16::calc(unsigned short crc, unsigned char const* data,
                            unsigned long size) const {
    for (; size >= 2; size -= 2, data += 2) {
        unsigned r = crc ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
        crc = static_cast<unsigned short>(pair_[r & 0xFF] ^ table_[r >> 8]);
    }
    if (size)
        crc = calc(crc, *data);
    return crc;
}

}  // namespace lum::crc
