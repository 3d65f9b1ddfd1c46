/*
 * Appends and removes fixed-width integers on the byte queue, and copies, moves or prints runs of
 * bytes. The typed functions are thin casts around one append and one remove loop, which fix the
 * byte order. Removal checks the length before it touches the queue, so a throw leaves the buffer
 * as it was.
 */
#include "lum/dnp3/bytes.h"

namespace lum::dnp3 {

namespace {

void append_le(Bytes& out, std::uint64_t value, unsigned width) {
    // The lowest byte goes first: 0x1234 with width 2 gives 34 12. Bits above the width are
    // dropped.
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::uint64_t remove_le(Bytes& in, unsigned width) {
    if (in.size() < width)
        throw short_buffer_error;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= std::uint64_t(in[i]) << (8 * i);
    in.erase(in.begin(), in.begin() + width);
    return value;
}

}  // namespace

void appendUINT8(Bytes& out, unsigned char value) { out.push_back(value); }
void appendUINT16(Bytes& out, unsigned short value) { append_le(out, value, 2); }
void appendINT16(Bytes& out, short value) { append_le(out, static_cast<unsigned short>(value), 2); }
void appendUINT24(Bytes& out, unsigned int value) { append_le(out, value, 3); }
void appendUINT32(Bytes& out, unsigned int value) { append_le(out, value, 4); }
void appendINT32(Bytes& out, int value) { append_le(out, static_cast<unsigned int>(value), 4); }
void appendUINT48(Bytes& out, std::uint64_t value) { append_le(out, value, 6); }

unsigned char removeUINT8(Bytes& in) { return static_cast<unsigned char>(remove_le(in, 1)); }
unsigned short removeUINT16(Bytes& in) { return static_cast<unsigned short>(remove_le(in, 2)); }
short removeINT16(Bytes& in) {
    // The 16 bits are reinterpreted as signed, so FE FF gives -2.
    return static_cast<short>(static_cast<unsigned short>(remove_le(in, 2)));
}
unsigned int removeUINT24(Bytes& in) { return static_cast<unsigned int>(remove_le(in, 3)); }
unsigned int removeUINT32(Bytes& in) { return static_cast<unsigned int>(remove_le(in, 4)); }
int removeINT32(Bytes& in) { return static_cast<int>(static_cast<unsigned int>(remove_le(in, 4))); }
std::uint64_t removeUINT48(Bytes& in) { return remove_le(in, 6); }

void appendBytes(Bytes& to, Bytes const& from) { to.insert(to.end(), from.begin(), from.end()); }

// The length check comes before the insert, so a throw changes neither buffer.
void moveBytes(Bytes& from, Bytes& to, unsigned n) {
    if (from.size() < n)
        throw short_buffer_error;
    to.insert(to.end(), from.begin(), from.begin() + n);
    from.erase(from.begin(), from.begin() + n);
}

char* hex_repr(Bytes const& bytes, char* out, unsigned size) {
    if (size == 0)
        return out;
    static char const digits[] = "0123456789abcdef";
    unsigned at = 0;
    auto put = [&](char c) {
        // One place is kept back for the terminator. With size 5, the bytes AB CD give "ab c": the
        // last digit no longer fits and is dropped.
        if (at + 1 < size)
            out[at++] = c;
    };
    for (unsigned char b : bytes) {
        if (at + 1 >= size)
            break;
        put(digits[b >> 4]);
        put(digits[b & 0x0F]);
        put(' ');
    }
    out[at] = '\0';
    return out;
}

void randGen(Bytes&, int) {}

}  // namespace lum::dnp3
