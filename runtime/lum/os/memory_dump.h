// Hexadecimal dump of a block of memory: offset or address, bytes or
// 16/32-bit little-endian words, and a character column.
#pragma once

#include <ostream>

namespace lum::os {

class memory_dump {
public:
    // width: bytes per line, a power of two and a multiple of every unit used.
    memory_dump(std::ostream& out, unsigned int width) : out_(out), width_(width) {}

    // unit 2 or 4 dumps words, anything else bytes; absolute prints memory
    // addresses instead of offsets from data.  Nothing is printed for a
    // length of 0, and no byte at or after data + length is read: a last
    // unit cut short shows blanks for its missing digits.
    void dump(char const* prefix, char const* suffix, unsigned char const* data,
              unsigned int length, int unit, bool absolute);

private:
    std::ostream& out_;
    unsigned int width_;
};

}  // namespace lum::os

// The dump to standard output with 16 bytes per line.
void lum_os_memory_dump(char const* prefix, char const* suffix, unsigned char const* data,
                        unsigned int length, int unit, bool absolute);
