// Base64 (RFC 4648, standard alphabet), appended to a string in resumable
// steps; the result does not depend on how the input is split.
#pragma once

#include <string>

struct base64_encodestate {
    int step;            // bytes of the current three-byte group consumed
    char pending;        // the known part of the next output character
    int group_counter;   // output groups of four; wraps after 18
};

void base64_init_encodestate(base64_encodestate* state);
char base64_encode_value(char value);
int base64_encode_block(char const* data, int len, std::string& out, base64_encodestate* state);
int base64_encode_blockend(std::string& out, base64_encodestate* state);
