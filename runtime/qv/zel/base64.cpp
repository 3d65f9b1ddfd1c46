/*
 * Encodes byte by byte, keeping the position in the three-byte group and the leftover bits in the
 * state, so input may arrive in pieces. Call base64_init_encodestate first, base64_encode_block as
 * often as needed, then base64_encode_blockend once to flush and pad.
 */
#include "qv/zel/base64.h"

void base64_init_encodestate(base64_encodestate* state) {
    state->step = 0;
    state->pending = 0;
    state->group_counter = 0;
}

char base64_encode_value(char value) {
    static char const alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char v = static_cast<unsigned char>(value);
    return v > 63 ? '=' : alphabet[v];
}

int base64_encode_block(char const* data, int len, std::string& out, base64_encodestate* state) {
    for (int i = 0; i < len; ++i) {
        unsigned char byte = static_cast<unsigned char>(data[i]);
        // "Man" runs through all three steps: 'M' gives 19 (T) and leaves 16, 'a' gives 22 (W) and
        // leaves 4, 'n' gives 5 (F) and 46 (u).
        switch (state->step) {
        case 0:
            out += base64_encode_value(static_cast<char>(byte >> 2));
            state->pending = static_cast<char>((byte & 0x03) << 4);
            state->step = 1;
            break;
        case 1:
            out += base64_encode_value(static_cast<char>(state->pending | (byte >> 4)));
            state->pending = static_cast<char>((byte & 0x0f) << 2);
            state->step = 2;
            break;
        default:
            out += base64_encode_value(static_cast<char>(state->pending | (byte >> 6)));
            out += base64_encode_value(static_cast<char>(byte & 0x3f));
            state->step = 0;
            if (++state->group_counter == 18)
                state->group_counter = 0;
            break;
        }
    }
    return static_cast<int>(out.size());
}

int base64_encode_blockend(std::string& out, base64_encodestate* state) {
    // After "M" alone the leftover 16 becomes 'Q', making "TQ==".
    if (state->step == 1) {
        out += base64_encode_value(state->pending);
        out += "==";
    } else if (state->step == 2) {
        out += base64_encode_value(state->pending);
        out += "=";
    }
    state->step = 0;
    state->pending = 0;
    return static_cast<int>(out.size());
}
