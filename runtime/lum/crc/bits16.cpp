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
}

}  // namespace lum::crc
