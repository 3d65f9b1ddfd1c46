/*
 * Computes a reflected CRC-16 over a block by table look-up. The constructor fills eight tables
 * from the polynomial, and calc() only reads them: it takes the running CRC as an argument and
 * returns the new one, so a message can be fed in pieces by handing each result to the next call.
 */
#include "lum/crc/bits16.h"

namespace lum::crc {

bits16::bits16(unsigned short init, unsigned short poly) : initial_(init), value_(init) {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned short entry = static_cast<unsigned short>(i);
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? static_cast<unsigned short>((entry >> 1) ^ poly)
                                : static_cast<unsigned short>(entry >> 1);
        table_[0][i] = entry;
    }
    // Row k pushes one more zero byte through row k - 1, so the rows must be filled in ascending
    // order.
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            table_[k][i] = table_[0][table_[k - 1][i] & 0xFF] ^
                           static_cast<unsigned short>(table_[k - 1][i] >> 8);
}

unsigned short bits16::calc(unsigned short crc, unsigned char const* data,
                            unsigned long size) const {
    for (; size >= 8; size -= 8, data += 8) {
        // The 16-bit CRC overlaps only the first two bytes, low byte first. data[0] has seven
        // bytes after it, hence table_[7].
        unsigned r = crc ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
        crc = static_cast<unsigned short>(
            table_[7][r & 0xFF] ^ table_[6][r >> 8] ^ table_[5][data[2]] ^
            table_[4][data[3]] ^ table_[3][data[4]] ^ table_[2][data[5]] ^
            table_[1][data[6]] ^ table_[0][data[7]]);
    }
    // Keys and values are short: the rest in one step of four, one of two
    // and one of one byte rather than byte by byte.
    if (size >= 4) {
        unsigned r = crc ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
        crc = static_cast<unsigned short>(table_[3][r & 0xFF] ^ table_[2][r >> 8] ^
                                          table_[1][data[2]] ^ table_[0][data[3]]);
        size -= 4;
        data += 4;
    }
    if (size >= 2) {
        unsigned r = crc ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
        crc = static_cast<unsigned short>(table_[1][r & 0xFF] ^ table_[0][r >> 8]);
        size -= 2;
        data += 2;
    }
    // At most one byte is left: 15 bytes go as 8 + 4 + 2 + 1.
    if (size)
        crc = calc(crc, *data);
    return crc;
}

}  // namespace lum::crc
