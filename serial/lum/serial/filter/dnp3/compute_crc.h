// The DNP3 CRC-16 (IEEE 1815: initial value 0, sent complemented, low
// byte first), one byte at a time, bit by bit.
#pragma once

namespace lum::serial::filter::dnp3 {

void compute_crc(unsigned short& crc, unsigned char byte);

}  // namespace lum::serial::filter::dnp3
