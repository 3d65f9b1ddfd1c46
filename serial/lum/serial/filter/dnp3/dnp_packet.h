// A DNP3 link frame as it is assembled: start bytes 05 64, LEN, control,
// destination and source (low byte first), the header CRC, then the user
// data in blocks of 16 bytes, each with its own CRC.
#pragma once

#include <cstdint>

namespace lum::serial::filter::dnp3 {

struct dnp_packet {
    static constexpr int frame_size = 352;   // a frame is at most 292 bytes

    std::uint8_t complete = 0;
    std::uint8_t len = 0;
    std::uint8_t control = 0;
    std::uint16_t destination = 0;
    std::uint16_t source = 0;
    int index = 0;                 // frame bytes taken
    unsigned char frame[frame_size] = {};
};

}  // namespace lum::serial::filter::dnp3
