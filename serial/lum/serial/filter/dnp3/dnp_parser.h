// Finds complete DNP3 link frames with correct CRCs in a byte stream;
// everything else is dropped.  One per direction.
#pragma once

#include "lum/serial/filter/dnp3/dnp_packet.h"

namespace lum::serial::filter::dnp3 {

class dnp_parser : public dnp_packet {
public:
    static constexpr int header_size = 10;

    void reset() {
        complete = 0;
        index = 0;
    }
    // Takes bytes until a frame is complete (then `complete` is set and
    // the count taken includes the frame's last byte) or all are taken.
    int data_in(unsigned char const* data, int length);

    int crc_errors() const { return crc_errors_; }

private:
    // One byte; true when it completes the frame.
    bool step(unsigned char byte);
    // The header was refused: the search goes on from the byte after its
    // 0x05, since a real frame may start inside it.
    void rescan_header(int taken);
    bool block_checks() const;

    int remaining_ = 0;     // data and CRC bytes still to come
    int block_start_ = 0;
    int block_left_ = 0;    // of the current block, its CRC included
    int crc_errors_ = 0;
};

}  // namespace lum::serial::filter::dnp3
