/*
 * Formats a block line by line: a hexadecimal offset or address, the units, padding, and a
 * character column gathered while the digits are written. Each unit is printed from its highest
 * byte down, and the characters follow that same order. The stream's base and fill are changed for
 * the dump and set to decimal and blank at its end.
 */
#include "lum/os/memory_dump.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>

namespace lum::os {

void memory_dump::dump(char const* prefix, char const* suffix, unsigned char const* data,
                       unsigned int length, int unit, bool absolute) {
    if (unit != 2 && unit != 4)
        unit = 1;
    unsigned const u = static_cast<unsigned>(unit);
    // A width of 0 also stops here, as u is at least 1; the line loop would not advance with it.
    if (length == 0 || !data || width_ < u)
        return;
    char const* pre = prefix ? prefix : "";
    char const* suf = suffix ? suffix : "";
    // Columns one full line takes for its units, so the ':' lines up.
    unsigned const units_width = width_ / u + 2 * width_;

    out_ << std::hex << std::setfill('0');
    for (unsigned int line = 0; line < length; line += width_) {
        unsigned const present = std::min(width_, length - line);
        out_ << pre << std::setw(8);
        if (absolute)
            out_ << reinterpret_cast<std::uintptr_t>(data + line);
        else
            out_ << line;

        std::string chars;
        unsigned printed = 0;
        // With width 16, unit 4 and the six bytes 01 to 06, this prints 04030201, then four blanks
        // and 0605; printed is then 18 and the padding 36 - 18 = 18.
        for (unsigned at = 0; at < present; at += u) {
            out_ << (at == width_ / 2 ? '-' : ' ');
            // digits most significant first; a byte past the data shows blanks
            for (unsigned k = u; k-- > 0;) {
                if (at + k < present) {
                    unsigned char b = data[line + at + k];
                    out_ << std::setw(2) << static_cast<unsigned>(b);
                    chars += (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
                } else {
                    out_ << "  ";
                }
            }
            printed += 1 + 2 * u;
        }
        out_ << std::string(units_width - printed, ' ') << ':' << chars;
        if (line + present < length)
            out_ << suf << '\n';
        else
            out_ << '\n';
    }
    out_ << std::dec << std::setfill(' ');
    out_.flush();
}

}  // namespace lum::os

void lum_os_memory_dump(char const* prefix, char const* suffix, unsigned char const* data,
                        unsigned int length, int unit, bool absolute) {
    lum::os::memory_dump(std::cout, 16).dump(prefix, suffix, data, length, unit, absolute);
}
