// The one-byte transport header in front of every segment.
#pragma once

#include "lum/dnp3/bytes.h"

namespace lum::dnp3::transport {

constexpr unsigned char fin_bit = 0x80;   // last segment of a fragment
constexpr unsigned char fir_bit = 0x40;   // first segment of a fragment
constexpr unsigned char seq_mask = 0x3F;
constexpr unsigned char seq_modulo = 64;

// sequence = (sequence + 1) modulo 64
inline void inc_seq_num(unsigned char& seq) {
    seq = static_cast<unsigned char>((seq + 1) % seq_modulo);
}

class header {
public:
    header(bool final, bool first, unsigned char seq)
        : byte_(static_cast<unsigned char>(seq | (final ? fin_bit : 0) | (first ? fir_bit : 0))) {}
    explicit header(unsigned char raw = 0) : byte_(raw) {}

    bool get_first() const { return byte_ & fir_bit; }
    bool get_final() const { return byte_ & fin_bit; }
    unsigned char get_seq_num() const { return byte_ & seq_mask; }
    unsigned char get_raw() const { return byte_; }

    void encode(Bytes& out) const { appendUINT8(out, byte_); }
    // Takes the byte from the front; throws short_buffer_error when empty.
    void decode(Bytes& in) { byte_ = removeUINT8(in); }

private:
    unsigned char byte_;
};

}  // namespace lum::dnp3::transport
