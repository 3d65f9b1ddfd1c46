/*
 * Runs a byte stream through a state machine whose state is index, the number of frame bytes held.
 * data_in feeds step, which hunts for the two start bytes, checks the header's CRC, then checks
 * each data block when its last byte arrives. The block counters are set from LEN once the header
 * has passed, so they mean nothing before that.
 */
#include "lum/serial/filter/dnp3/dnp_parser.h"

#include <algorithm>
#include <cstring>

#include "lum/serial/filter/dnp3/compute_crc.h"

namespace lum::serial::filter::dnp3 {

namespace {

constexpr unsigned char start_first = 0x05;
constexpr unsigned char start_second = 0x64;
constexpr int shortest_len = 5;   // control, destination, source
constexpr int block_data = 16;
constexpr int crc_size = 2;
constexpr int header_crc_at = 8;

unsigned short crc_of(unsigned char const* bytes, int length) {
    unsigned short crc = 0;
    for (int i = 0; i < length; ++i)
        compute_crc(crc, bytes[i]);
    return static_cast<unsigned short>(~crc);
}

bool crc_matches(unsigned char const* bytes, int length) {
    unsigned short const crc = crc_of(bytes, length);
    return bytes[length] == (crc & 0xFF) && bytes[length + 1] == crc >> 8;
}

}  // namespace

int dnp_parser::data_in(unsigned char const* data, int length) {
    // Stops right behind a complete frame, so the caller has to pass the remaining bytes in
    // another call.
    for (int i = 0; i < length; ++i)
        if (step(data[i]))
            return i + 1;
    return length;
}

void dnp_parser::rescan_header(int taken) {
    unsigned char again[header_size];
    int const n = taken - 1;
    // The copy is needed because step writes into frame while the bytes are replayed. A refused
    // ten-byte header replays nine.
    std::memcpy(again, frame + 1, static_cast<std::size_t>(n));
    index = 0;
    // fewer than a header's bytes: no frame completes here
    for (int i = 0; i < n; ++i)
        step(again[i]);
}

bool dnp_parser::block_checks() const {
    // After a full first block index is 28, and 28 - 10 - 2 gives the 16 bytes its CRC covers.
    return crc_matches(frame + block_start_, index - block_start_ - crc_size);
}

bool dnp_parser::step(unsigned char byte) {
    // A finished frame stays readable until the next byte comes, even if the caller did not reset.
    if (complete)
        reset();
    switch (index) {
    case 0:
        if (byte == start_first)
            frame[index++] = byte;
        return false;
    case 1:
        // A second 0x05 keeps index at 1, so 05 05 64 still finds its start.
        if (byte == start_second)
            frame[index++] = byte;
        else if (byte != start_first)
            index = 0;
        return false;
    case 2:
        frame[index++] = byte;
        len = byte;
        if (len < shortest_len)
            rescan_header(index);
        return false;
    default: break;
    }
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(frame_size)) {   // never: LEN bounds a frame to 292 bytes
        index = 0;
        return false;
    }
    frame[index++] = byte;
    if (index < header_size)
        return false;
    if (index == header_size) {
        if (!crc_matches(frame, header_crc_at)) {
            ++crc_errors_;
            rescan_header(index);
            return false;
        }
        control = frame[3];
        destination = static_cast<std::uint16_t>(frame[4] | frame[5] << 8);
        source = static_cast<std::uint16_t>(frame[6] | frame[7] << 8);
        int const data_bytes = len - shortest_len;
        if (data_bytes == 0) {
            complete = 1;
            return true;
        }
        // LEN 25 leaves 20 data bytes in 2 blocks, so 20 + 2 * 2 = 24 bytes are to come: 18 for
        // the first block and 6 for the second.
        int const blocks = (data_bytes + block_data - 1) / block_data;
        remaining_ = data_bytes + crc_size * blocks;
        block_start_ = header_size;
        block_left_ = std::min(remaining_, block_data + crc_size);
        return false;
    }
    --remaining_;
    if (--block_left_ > 0)
        return false;
    if (!block_checks()) {
        ++crc_errors_;
        index = 0;   // the frame is dropped, the search starts anew
        return false;
    }
    if (remaining_ == 0) {
        complete = 1;
        return true;
    }
    block_start_ = index;
    block_left_ = std::min(remaining_, block_data + crc_size);
    return false;
}

}  // namespace lum::serial::filter::dnp3
