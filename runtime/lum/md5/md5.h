// MD5 (RFC 1321): the incremental class and the reference-code C form.
#pragma once

#include <cstdint>

namespace lum::md5 {

class sum {
public:
    sum() { init(); }
    void init();
    void append(unsigned char const* data, int size);
    void append(char const* data, int size) {
        append(reinterpret_cast<unsigned char const*>(data), size);
    }
    // 16 raw bytes; false, with nothing done, when size < 16.
    bool finish(unsigned char* digest, int size);
    // 32 lower-case hex digits and a NUL; false, nothing done, when size < 33.
    bool finish(char* text, int size);

private:
    std::uint32_t count_[2];   // message length in bits, low word first
    std::uint32_t state_[4];   // A, B, C, D
    unsigned char buffer_[64];
};

}  // namespace lum::md5

// The reference code's interface, for the web server and the RADIUS client.
struct MD5_CTX {
    std::uint32_t state[4];
    std::uint32_t count[2];
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, unsigned char const* input, unsigned int length);
// Writes the digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
void md5_calc(unsigned char* output, unsigned char const* input, unsigned int length);

// The upgrader's C form: finish always writes 16 bytes.
struct md5_state_s {
    lum::md5::sum s;
};
void md5_init(md5_state_s* state);
void md5_append(md5_state_s* state, unsigned char const* data, int size);
void md5_finish(md5_state_s* state, unsigned char digest[16]);
