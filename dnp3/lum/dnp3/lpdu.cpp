/*
 * Builds link frames, reassembles them from a byte stream and takes the user data out again. A
 * frame is a header with its own CRC, followed by data blocks that each carry one. Reassembly
 * keeps a partial frame in bytes_ between calls, and how many bytes are held selects the step:
 * find the start, fill the header, then fill the blocks. expected_ is the full frame length, known
 * once the header is complete. A finished frame stays available to the getters until reset or the
 * next build.
 */
#include "lum/dnp3/lpdu.h"

#include <algorithm>
#include <cstdio>

namespace lum::dnp3 {

namespace {

constexpr unsigned header_crc_at = 8;  // bytes 0-7 are covered by the header CRC

void move_front(Bytes& from, Bytes& to, std::size_t n) {
    n = std::min(n, from.size());
    to.insert(to.end(), from.begin(), from.begin() + n);
    from.erase(from.begin(), from.begin() + n);
}

}  // namespace

#define LUM_UNDEFINED "Undefined"
// The row is the PRM bit and the column the function code, so code 1 reads as NACK from a
// secondary and as Reset User Process from a primary.
char const Lpdu::fcMap[2][16][25] = {
    {"ACK", "NACK", LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED,
     LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, "Link Status", LUM_UNDEFINED,
     LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED},
    {LUM_UNDEFINED, "Reset User Process", "Test Link", "User Data (Confirm)",
     "User Data (No Confirm)", LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED,
     "Request Link Status", LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED, LUM_UNDEFINED,
     LUM_UNDEFINED, LUM_UNDEFINED},
};
#undef LUM_UNDEFINED

Lpdu::Lpdu() = default;

void Lpdu::reset() {
    bytes_.clear();
    expected_ = 0;
}

bool Lpdu::build(bool dir, bool prm, bool fcb, bool fcv, unsigned char function,
                 unsigned short dest, unsigned short src, Bytes const& user_data) {
    reset();
    if (user_data.size() > max_user_data)
        return false;
    bytes_.push_back(start_octet_1);
    bytes_.push_back(start_octet_2);
    appendUINT8(bytes_, static_cast<unsigned char>(calculateLengthField(user_data.size())));
    appendUINT8(bytes_, static_cast<unsigned char>((dir ? dir_bit : 0) | (prm ? prm_bit : 0) |
                                                   (fcb ? fcb_bit : 0) | (fcv ? fcv_bit : 0) |
                                                   (function & function_mask)));
    appendUINT16(bytes_, dest);
    appendUINT16(bytes_, src);
    appendUINT16(bytes_, calculateCrc(bytes_.begin(), header_crc_at));
    for (auto at = user_data.begin(); at != user_data.end();) {
        auto const n = std::min<std::size_t>(block_size, user_data.end() - at);
        bytes_.insert(bytes_.end(), at, at + n);
        at += n;
        // The block was just appended, so its CRC is computed over the last n bytes of the frame.
        appendUINT16(bytes_, calculateCrc(bytes_.end() - n, static_cast<unsigned>(n)));
    }
    expected_ = size();
    return true;
}

bool Lpdu::build(bool dir, bool prm, bool fcb, bool fcv, unsigned char function,
                 unsigned short dest, unsigned short src) {
    return build(dir, prm, fcb, fcv, function, dest, src, Bytes());
}

bool Lpdu::buildFromBytes(Bytes& input) {
    if (expected_ != 0 && bytes_.size() >= expected_)
        reset();  // the last frame was complete but never reset
    // Each pass handles one step and goes round again. The loop ends when the input runs dry, a
    // frame is complete or a block fails its CRC.
    for (;;) {
        if (input.empty())
            return false;
        std::size_t const held = bytes_.size();
        if (held == 0) {
            if (input.size() == 1) {
                if (input.front() == start_octet_1)
                    bytes_.push_back(start_octet_1);
                input.pop_front();
                return false;
            }
            // Skips noise up to the start pair. If none is found, the last byte remains, and it is
            // kept only if it could be the first half of a pair split between two reads.
            std::size_t skip = 0;
            while (skip + 1 < input.size() &&
                   !(input[skip] == start_octet_1 && input[skip + 1] == start_octet_2))
                ++skip;
            input.erase(input.begin(), input.begin() + skip);
            if (input.size() >= 2)
                move_front(input, bytes_, 2);
            else if (input.front() == start_octet_1)
                move_front(input, bytes_, 1);
            else
                input.pop_front();
        } else if (held == 1) {
            if (input.front() == start_octet_2)
                move_front(input, bytes_, 1);
            else
                bytes_.clear();  // the input byte is looked at again as a start
        } else if (held < header_size) {
            move_front(input, bytes_, header_size - held);
            if (bytes_.size() < header_size)
                continue;
            if (!checkDatalinkHeader()) {
                // The rejected header may contain the start of a real frame, so its bytes are
                // searched again.
                resynchronise(input);
                continue;
            }
            if (expected_ == header_size)
                return true;
        } else {
            // Takes no more than this frame still needs; bytes of a following frame stay in the
            // input.
            move_front(input, bytes_, expected_ - held);
            if (bytes_.size() < expected_)
                continue;
            // A bad block drops the whole frame. Input may be left over, so the caller has to call
            // again.
            if (!checkBlocks()) {
                reset();
                return false;
            }
            return true;
        }
    }
}

void Lpdu::resynchronise(Bytes& input) {
    // Leaving out the first start octet makes the input one byte shorter each time, so the same
    // header cannot be found again for ever.
    input.insert(input.begin(), bytes_.begin() + 1, bytes_.end());
    reset();
}

bool Lpdu::checkBlocks() const {
    for (std::size_t at = header_size; at < bytes_.size();) {
        std::size_t const n = std::min<std::size_t>(block_size + crc_size, bytes_.size() - at);
        // A remainder no longer than a CRC holds no data and fails the frame.
        if (n <= crc_size || !checkCrc(bytes_.begin() + at, static_cast<unsigned>(n)))
            return false;
        at += n;
    }
    return true;
}

void Lpdu::getUserData(UserData& out) const {
    out.clear();
    if (bytes_.size() < header_size)
        return;
    out.src = getSrc();
    out.dest = getDest();
    // Copies the data and steps over each block's CRC without checking it; buildFromBytes has done
    // that for received frames.
    for (std::size_t at = header_size; at + crc_size < bytes_.size();) {
        std::size_t const n = std::min<std::size_t>(block_size, bytes_.size() - at - crc_size);
        out.data.insert(out.data.end(), bytes_.begin() + at, bytes_.begin() + at + n);
        at += n + crc_size;
    }
}

std::uint16_t Lpdu::calculateCrc(Bytes::const_iterator from, unsigned n) {
    std::uint16_t crc = 0;
    for (unsigned i = 0; i < n; ++i, ++from)
        crc = static_cast<std::uint16_t>(crcTable[(crc ^ *from) & 0xFF] ^ (crc >> 8));
    // The sum starts at 0 and is complemented at the end.
    return static_cast<std::uint16_t>(~crc);
}

// n counts the stored CRC too, low byte first, so it must be at least crc_size.
bool Lpdu::checkCrc(Bytes::const_iterator from, unsigned n) {
    std::uint16_t const crc = calculateCrc(from, n - crc_size);
    from += n - crc_size;
    std::uint16_t const stored = static_cast<std::uint16_t>(from[0] | from[1] << 8);
    return crc == stored;
}

bool Lpdu::checkDatalinkHeader() {
    if (bytes_.size() < header_size)
        return false;
    expected_ = expectedLpduLength(getLenField());
    // A length field below the minimum is refused even when the CRC matches.
    return checkCrc(bytes_.begin(), header_size) && getLenField() >= min_len_field;
}

unsigned Lpdu::expectedLpduLength(unsigned len_field) {
    if (len_field < min_len_field)
        return header_size;
    unsigned const data = len_field - min_len_field;
    // The length field counts the 5 header bytes after itself plus the data, but no CRCs. For 25
    // there are 20 data bytes: 25 + 5 + 2 for the full block + 2 for the 4-byte rest = 34.
    return len_field + (header_size - min_len_field) + crc_size * (data / block_size) +
           (data % block_size ? crc_size : 0);
}

char* Lpdu::str(char* out, int size) const {
    if (size <= 0)
        return out;
    std::snprintf(out, static_cast<std::size_t>(size),
                  "%s [Dir:%d,Prm:%d,Fcv:%d] Len=%d, Dest=%d, Src=%d\n",
                  fcMap[getPrimaryBit() ? 1 : 0][getFunctionCode()], getDirectionBit() ? 1 : 0,
                  getPrimaryBit() ? 1 : 0, getFcv() ? 1 : 0, getLenField(), getDest(), getSrc());
    return out;
}

char* Lpdu::hex(char* out, int size) const {
    // A negative size becomes 0, for which hex_repr writes nothing, not even a terminator.
    return hex_repr(bytes_, out, size > 0 ? static_cast<unsigned>(size) : 0);
}

}  // namespace lum::dnp3
