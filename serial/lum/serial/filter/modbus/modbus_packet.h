// One Modbus TCP request, from its MBAP header to the serial line.
#pragma once

#include <cstdint>

namespace lum::serial::filter::modbus {

struct modbus_packet {
    enum states : std::uint32_t { collecting_header = 0, collecting_pdu = 1, queued = 2 };
    // The MBAP header's bytes, and the PDU's room.
    static constexpr int header_size = 7;
    static constexpr int pdu_size = 261;

    std::uint32_t state = collecting_header;
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;   // counts the unit identifier and the PDU
    std::uint8_t unit = 0;
    unsigned char pdu[pdu_size] = {};   // function code and data
    int count = 0;              // header bytes taken, then PDU bytes taken

    void reset() {
        state = collecting_header;
        count = 0;
    }
};

}  // namespace lum::serial::filter::modbus
