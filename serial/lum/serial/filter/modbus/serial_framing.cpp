/*
 * Computes the check values for both serial framings and predicts the length of an RTU answer from
 * its first bytes. The CRC table is built at compile time, and modbus_crc16 then needs one lookup
 * per byte.
 */
#include "lum/serial/filter/modbus/serial_framing.h"

#include <array>

namespace lum::serial::filter::modbus {

namespace {

constexpr std::uint16_t crc_polynomial = 0xA001;   // 0x8005 reflected

// One 16-bit entry per byte value: its high half is the table of the
// first byte on the wire, its low half that of the second.
constexpr std::array<std::uint16_t, 256> crc_table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i);
        // Eight shifts per entry, with the polynomial applied whenever a 1 bit falls out: entry 1
        // becomes 0xC0C1.
        for (int bit = 0; bit < 8; ++bit)
            c = static_cast<std::uint16_t>(c & 1 ? (c >> 1) ^ crc_polynomial : c >> 1);
        t[i] = c;
    }
    return t;
}();

constexpr int exception_length = 5;
constexpr int fixed_write_length = 8;
constexpr int read_exception_status_length = 5;
constexpr int mask_write_length = 10;
constexpr int counted_overhead = 5;   // address, function, count, CRC
constexpr unsigned char exception_bit = 0x80;

}  // namespace

std::uint16_t modbus_crc16(unsigned char const* frame, int length) {
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ crc_table[(crc ^ frame[i]) & 0xFF]);
    // The framer sends and compares crc >> 8 first, so this swap and those places must change
    // together.
    return static_cast<std::uint16_t>((crc & 0xFF) << 8 | crc >> 8);
}

std::uint8_t modbus_lrc(unsigned char const* frame, int length) {
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += frame[i];
    // The bytes 01 03 00 00 00 0A add up to 0x0E, which gives 0xF2. Adding the LRC to the sum
    // makes the low 8 bits zero.
    return static_cast<std::uint8_t>(-sum);
}

int modbus_response_estimate_length(unsigned char const* frame, int length) {
    if (length < 2)
        return -1;
    unsigned char const function = frame[1];
    // Tested before the switch, since an exception has the same five bytes whatever the function:
    // address, function, code and CRC.
    if (function & exception_bit)
        return exception_length;
    switch (function) {
    case 1: case 2: case 3: case 4: case 12: case 17: case 20: case 21: case 23: case 24:
        // The third byte counts the data: 4 data bytes make an answer of 9.
        return length < 3 ? -1 : frame[2] + counted_overhead;
    case 5: case 6: case 11: case 15: case 16: return fixed_write_length;
    case 7: return read_exception_status_length;
    case 22: return mask_write_length;
    default: return -1;
    }
}

}  // namespace lum::serial::filter::modbus
