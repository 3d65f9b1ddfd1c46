// Table-driven reflected CRC-16.
#pragma once

namespace lum::crc {

// The table is filled for a reflected polynomial (0x8408 is CRC-16/MCRF4XX,
// 0x1021 reflected); the caller feeds bytes through calc(), starting from
// initial().
class bits16 {
public:
    bits16(unsigned short init, unsigned short poly);

    unsigned short calc(unsigned short crc, unsigned char byte) const {
        return table_[0][(crc ^ byte) & 0xFF] ^ static_cast<unsigned short>(crc >> 8);
    }
    // The same over a block, eight bytes a step.
    unsigned short calc(unsigned short crc, unsigned char const* data, unsigned long size) const;
    unsigned short initial() const { return initial_; }
    // The working value, for callers that keep the running CRC here.
    unsigned short value() const { return value_; }
    void set_value(unsigned short v) { value_ = v; }

private:
    // table_[0] is the byte table; table_[k] is the effect of a byte
    // followed by k zero bytes.  The CRC is linear, so a step over eight
    // bytes is eight independent look-ups instead of a chain of eight.
    unsigned short table_[8][256];
    unsigned short initial_;
    unsigned short value_;
};

}  // namespace lum::crc
