// What Modbus over a serial line needs to frame and check: the RTU
// CRC-16, the ASCII LRC, and how long an RTU answer will be.
#pragma once

#include <cstdint>

namespace lum::serial::filter::modbus {

// The CRC-16 of RTU framing (initial value 0xFFFF), its first byte on the
// wire (the CRC's low-order byte) in bits 8 to 15, the second in 0 to 7.
std::uint16_t modbus_crc16(unsigned char const* frame, int length);

// The two's complement of the 8-bit sum: the LRC of ASCII framing.
std::uint8_t modbus_lrc(unsigned char const* frame, int length);

// The length of an RTU answer, CRC included, from its first bytes
// (address, function code, byte count); -1 when it cannot tell yet or
// at all.
int modbus_response_estimate_length(unsigned char const* frame, int length);

}  // namespace lum::serial::filter::modbus
