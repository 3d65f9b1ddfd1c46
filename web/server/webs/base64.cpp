// Base64 with the alphabet of RFC 4648 and "=" padding.
#include <cstring>

#include "webs/webs.h"

namespace {

// Converts between zero-terminated text and Base64 in buffers the caller sizes, a character's
// position in the alphabet being its six-bit value in both directions.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    // strchr also finds the terminating zero, which would pass as value 64, so zero is ruled out
    // first.
    const char* p = c ? std::strchr(alphabet, c) : nullptr;
    return p ? static_cast<int>(p - alphabet) : -1;
}

}  // namespace

// Stops at the first "=", the end or a character outside the alphabet.
int websDecode64(char* out, const char* in, int size) {
    if (size < 1)
        return -1;
    int o = 0;
    unsigned bits = 0;
    int count = 0;
    for (const char* p = in; *p && *p != '='; ++p) {
        int v = sextet(*p);
        if (v < 0)
            break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // A byte leaves once eight bits are waiting: T (19) and W (22) give 12 bits, of which the
        // top eight are 77, "M", and four wait for the next character.
        if (count >= 8) {
            count -= 8;
            if (o + 1 >= size) {
                fmtStatic(out, size, "%s", "String too big");
                return -1;
            }
            out[o++] = static_cast<char>((bits >> count) & 0xff);
        }
    }
    out[o] = '\0';
    return 0;
}

// Writes at most size - 1 characters and a terminating zero.
void websEncode64(char* out, const char* in, int size) {
    if (size < 1)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    size_t len = std::strlen(in);
    int o = 0;
    for (size_t i = 0; i < len; i += 3) {
        unsigned chunk = static_cast<unsigned>(p[i]) << 16;
        if (i + 1 < len)
            chunk |= static_cast<unsigned>(p[i + 1]) << 8;
        if (i + 2 < len)
            chunk |= p[i + 2];
        // "Ma" makes the chunk 0x4D6100 and the group "TWE=": each missing input byte turns one
        // character into padding.
        char group[4] = {alphabet[(chunk >> 18) & 63], alphabet[(chunk >> 12) & 63],
                         i + 1 < len ? alphabet[(chunk >> 6) & 63] : '=',
                         i + 2 < len ? alphabet[chunk & 63] : '='};
        for (char c : group) {
            // Leaves only the inner loop; later groups add nothing, as o no longer moves.
            if (o + 1 >= size)
                break;
            out[o++] = c;
        }
    }
    out[o] = '\0';
}
