// One DNP3 link frame: built for sending, or assembled from received bytes
// with its CRCs checked, and its user data taken out.
//
// Frame: 05 64, LEN (5 + user-data bytes), control, destination, source
// (little-endian), the CRC of those eight bytes, then the user data in
// blocks of 16 bytes, each block followed by its CRC.
#pragma once

#include <array>
#include <cstdint>

#include "lum/dnp3/bytes.h"

namespace lum::dnp3 {

namespace detail {
constexpr std::array<std::uint16_t, 256> crc_table(std::uint16_t reflected_polynomial) {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ reflected_polynomial)
                        : static_cast<std::uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
}  // namespace detail

class Lpdu {
public:
    struct UserData {
        Bytes data;  // the CRCs removed
        unsigned short src = 0;
        unsigned short dest = 0;
        void clear() {
            data.clear();
            src = dest = 0;
        }
    };

    static constexpr unsigned char start_octet_1 = 0x05;
    static constexpr unsigned char start_octet_2 = 0x64;
    static constexpr unsigned header_size = 10;       // bytes 0-9, CRC included
    static constexpr unsigned block_size = 16;        // user-data bytes per CRC
    static constexpr unsigned crc_size = 2;
    static constexpr unsigned min_len_field = 5;      // LEN of a header-only frame
    static constexpr unsigned max_user_data = 250;    // LEN at most 255
    static constexpr unsigned max_frame_size = 292;

    // Control byte.
    static constexpr unsigned char dir_bit = 0x80;
    static constexpr unsigned char prm_bit = 0x40;
    static constexpr unsigned char fcb_bit = 0x20;
    static constexpr unsigned char fcv_bit = 0x10;    // DFC in a secondary frame
    static constexpr unsigned char function_mask = 0x0F;

    // CRC-16/DNP: reflected polynomial 0xA6BC, result complemented.
    static constexpr std::array<std::uint16_t, 256> crcTable = detail::crc_table(0xA6BC);

    // Trace labels by PRM bit and function code.
    static char const fcMap[2][16][25];

    Lpdu();

    void reset();

    // Replaces the frame with a complete one.  More than 250 bytes of user
    // data would not fit LEN: then the answer is false and the frame is
    // left empty, so nothing can be sent.
    bool build(bool dir, bool prm, bool fcb, bool fcv, unsigned char function,
               unsigned short dest, unsigned short src, Bytes const& user_data);
    bool build(bool dir, bool prm, bool fcb, bool fcv, unsigned char function,
               unsigned short dest, unsigned short src);

    // Takes bytes from the front of `input` into the frame under assembly;
    // true once it is complete with every CRC correct.  Bytes after the
    // frame stay in `input`.  The caller resets the frame after using it.
    bool buildFromBytes(Bytes& input);

    void getUserData(UserData& out) const;

    // The frame exactly as on the wire.
    Bytes const& getBytes() const { return bytes_; }
    unsigned size() const { return static_cast<unsigned>(bytes_.size()); }

    unsigned char getLenField() const { return byte(2); }
    unsigned short getDest() const { return static_cast<unsigned short>(byte(4) | byte(5) << 8); }
    unsigned short getSrc() const { return static_cast<unsigned short>(byte(6) | byte(7) << 8); }
    unsigned char getFunctionCode() const { return byte(3) & function_mask; }
    bool getDirectionBit() const { return byte(3) & dir_bit; }
    bool getPrimaryBit() const { return byte(3) & prm_bit; }
    bool getFcv() const { return byte(3) & fcv_bit; }
    bool getFcb() const { return byte(3) & fcb_bit; }  // meaningful only with FCV
    bool getDataFlowControlBit() const { return byte(3) & fcv_bit; }

    static std::uint16_t calculateCrc(Bytes::const_iterator from, unsigned n);
    // The CRC of the first n - 2 bytes against the last two (little-endian).
    static bool checkCrc(Bytes::const_iterator from, unsigned n);
    // Records the expected length from LEN; true when the header's CRC is
    // right and LEN is at least 5.
    bool checkDatalinkHeader();
    static unsigned expectedLpduLength(unsigned len_field);
    static unsigned calculateLengthField(unsigned user_data_size) {
        return user_data_size + min_len_field;
    }

    // Trace texts (not used by the stack).
    char* str(char* out, int size) const;
    char* hex(char* out, int size) const;

private:
    unsigned char byte(unsigned at) const { return at < bytes_.size() ? bytes_[at] : 0; }
    bool checkBlocks() const;
    // A header that failed its check: everything but its first 0x05 goes
    // back in front of the input, where a real frame may start.
    void resynchronise(Bytes& input);

    Bytes bytes_;
    unsigned expected_ = 0;  // total frame length, valid once the header is in
};

}  // namespace lum::dnp3
