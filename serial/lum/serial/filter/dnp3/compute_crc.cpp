/*
 * Advances a CRC by one byte, lowest bit first; the caller keeps the running value and chooses its
 * start.
 */
#include "lum/serial/filter/dnp3/compute_crc.h"

namespace lum::serial::filter::dnp3 {

namespace {

constexpr unsigned short polynomial = 0xA6BC;   // 0x3D65 reflected

}  // namespace

// From 0, the byte 1 gives 0x365E.
void compute_crc(unsigned short& crc, unsigned char byte) {
    crc = static_cast<unsigned short>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<unsigned short>(crc & 1 ? (crc >> 1) ^ polynomial : crc >> 1);
}

}  // namespace lum::serial::filter::dnp3
