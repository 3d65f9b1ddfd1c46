/*
 * Computes MD5 digests behind three interfaces that share one core: the sum class, the MD5_CTX
 * functions and the md5_state_s functions. The core works on count, state and buffer arrays owned
 * by the caller: update() collects input and runs transform() on each full 64-byte block, and
 * finish_digest() pads the message through update() and writes the state out. Finishing therefore
 * changes the count and state, so a context must be initialised again before it takes another
 * message.
 */
#include "lum/md5/md5.h"

#include <cstring>

namespace {

using u32 = std::uint32_t;

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// The copy allows any alignment of p, which matters because update() passes pointers straight into
// the caller's input.
inline u32 load_le(unsigned char const* p) {
    u32 v;
    std::memcpy(&v, p, 4);   // the target and this host are little-endian
    return v;
}

// Expands to two statements without braces, so it cannot be the body of an unbraced if or loop.
// The calls rotate the roles of a, b, c and d instead of moving values; after four steps each name
// is back in its place.
#define LUM_MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);             \
    a = rotl(a, s) + b;
// Bitwise choice without a NOT: where x is 1 the result is z ^ y ^ z = y, where x is 0 it is z.
#define LUM_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as the selector: x where z is 1, y where it is 0.
#define LUM_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define LUM_H(x, y, z) ((x) ^ (y) ^ (z))
#define LUM_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One 64-byte block.
void transform(u32 state[4], unsigned char const* block) {
    u32 x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le(block + 4 * i);
    // The steps work on copies because the old state is added to the result at the end.
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    // Each round reads all sixteen words once, in its own order: round two starts at word 1 and
    // steps by 5 modulo 16, round three at 5 by 3, round four at 0 by 7. Every step uses the
    // result of the one before, so the lines cannot be reordered.
    LUM_MD5_STEP(LUM_F, a, b, c, d, x[0], 0xd76aa478, 7)
    LUM_MD5_STEP(LUM_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    LUM_MD5_STEP(LUM_F, c, d, a, b, x[2], 0x242070db, 17)
    LUM_MD5_STEP(LUM_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    LUM_MD5_STEP(LUM_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    LUM_MD5_STEP(LUM_F, d, a, b, c, x[5], 0x4787c62a, 12)
    LUM_MD5_STEP(LUM_F, c, d, a, b, x[6], 0xa8304613, 17)
    LUM_MD5_STEP(LUM_F, b, c, d, a, x[7], 0xfd469501, 22)
    LUM_MD5_STEP(LUM_F, a, b, c, d, x[8], 0x698098d8, 7)
    LUM_MD5_STEP(LUM_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    LUM_MD5_STEP(LUM_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    LUM_MD5_STEP(LUM_F, b, c, d, a, x[11], 0x895cd7be, 22)
    LUM_MD5_STEP(LUM_F, a, b, c, d, x[12], 0x6b901122, 7)
    LUM_MD5_STEP(LUM_F, d, a, b, c, x[13], 0xfd987193, 12)
    LUM_MD5_STEP(LUM_F, c, d, a, b, x[14], 0xa679438e, 17)
    LUM_MD5_STEP(LUM_F, b, c, d, a, x[15], 0x49b40821, 22)

    LUM_MD5_STEP(LUM_G, a, b, c, d, x[1], 0xf61e2562, 5)
    LUM_MD5_STEP(LUM_G, d, a, b, c, x[6], 0xc040b340, 9)
    LUM_MD5_STEP(LUM_G, c, d, a, b, x[11], 0x265e5a51, 14)
    LUM_MD5_STEP(LUM_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    LUM_MD5_STEP(LUM_G, a, b, c, d, x[5], 0xd62f105d, 5)
    LUM_MD5_STEP(LUM_G, d, a, b, c, x[10], 0x02441453, 9)
    LUM_MD5_STEP(LUM_G, c, d, a, b, x[15], 0xd8a1e681, 14)
    LUM_MD5_STEP(LUM_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    LUM_MD5_STEP(LUM_G, a, b, c, d, x[9], 0x21e1cde6, 5)
    LUM_MD5_STEP(LUM_G, d, a, b, c, x[14], 0xc33707d6, 9)
    LUM_MD5_STEP(LUM_G, c, d, a, b, x[3], 0xf4d50d87, 14)
    LUM_MD5_STEP(LUM_G, b, c, d, a, x[8], 0x455a14ed, 20)
    LUM_MD5_STEP(LUM_G, a, b, c, d, x[13], 0xa9e3e905, 5)
    LUM_MD5_STEP(LUM_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    LUM_MD5_STEP(LUM_G, c, d, a, b, x[7], 0x676f02d9, 14)
    LUM_MD5_STEP(LUM_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    LUM_MD5_STEP(LUM_H, a, b, c, d, x[5], 0xfffa3942, 4)
    LUM_MD5_STEP(LUM_H, d, a, b, c, x[8], 0x8771f681, 11)
    LUM_MD5_STEP(LUM_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    LUM_MD5_STEP(LUM_H, b, c, d, a, x[14], 0xfde5380c, 23)
    LUM_MD5_STEP(LUM_H, a, b, c, d, x[1], 0xa4beea44, 4)
    LUM_MD5_STEP(LUM_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    LUM_MD5_STEP(LUM_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    LUM_MD5_STEP(LUM_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    LUM_MD5_STEP(LUM_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    LUM_MD5_STEP(LUM_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    LUM_MD5_STEP(LUM_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    LUM_MD5_STEP(LUM_H, b, c, d, a, x[6], 0x04881d05, 23)
    LUM_MD5_STEP(LUM_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    LUM_MD5_STEP(LUM_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    LUM_MD5_STEP(LUM_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    LUM_MD5_STEP(LUM_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    LUM_MD5_STEP(LUM_I, a, b, c, d, x[0], 0xf4292244, 6)
    LUM_MD5_STEP(LUM_I, d, a, b, c, x[7], 0x432aff97, 10)
    LUM_MD5_STEP(LUM_I, c, d, a, b, x[14], 0xab9423a7, 15)
    LUM_MD5_STEP(LUM_I, b, c, d, a, x[5], 0xfc93a039, 21)
    LUM_MD5_STEP(LUM_I, a, b, c, d, x[12], 0x655b59c3, 6)
    LUM_MD5_STEP(LUM_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    LUM_MD5_STEP(LUM_I, c, d, a, b, x[10], 0xffeff47d, 15)
    LUM_MD5_STEP(LUM_I, b, c, d, a, x[1], 0x85845dd1, 21)
    LUM_MD5_STEP(LUM_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    LUM_MD5_STEP(LUM_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    LUM_MD5_STEP(LUM_I, c, d, a, b, x[6], 0xa3014314, 15)
    LUM_MD5_STEP(LUM_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    LUM_MD5_STEP(LUM_I, a, b, c, d, x[4], 0xf7537e82, 6)
    LUM_MD5_STEP(LUM_I, d, a, b, c, x[11], 0xbd3af235, 10)
    LUM_MD5_STEP(LUM_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    LUM_MD5_STEP(LUM_I, b, c, d, a, x[9], 0xeb86d391, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// The shared update over (bit count, state, buffer).
void update(u32 count[2], u32 state[4], unsigned char buffer[64], unsigned char const* input,
            unsigned long length) {
    // The count is in bits: after 70 bytes it is 560, which gives 70 and, masked, 6 bytes waiting
    // in the buffer.
    unsigned index = (count[0] >> 3) & 0x3f;
    u32 const bits_low = static_cast<u32>(length << 3);
    count[0] += bits_low;
    // An unsigned sum smaller than what was added means a carry: 0xFFFFFFF8 + 16 wraps to 8.
    if (count[0] < bits_low)
        ++count[1];
    // Adds the upper bits of length * 8 that the low word could not hold.
    count[1] += static_cast<u32>(length >> 29);

    unsigned long i = 0;
    unsigned const part = 64 - index;
    // With index 60 and length 100, 4 bytes complete the buffered block, one block is read
    // directly from input, and the last 32 bytes are kept for later.
    if (length >= part) {
        if (index != 0) {
            std::memcpy(buffer + index, input, part);
            transform(state, buffer);
            i = part;
        }
        for (; i + 64 <= length; i += 64)
            transform(state, input + i);
        index = 0;
    }
    // Fewer than 64 - index bytes remain here, so the buffer never fills completely and index
    // stays below 64 on the next call.
    std::memcpy(buffer + index, input + i, length - i);
}

void finish_digest(u32 count[2], u32 state[4], unsigned char buffer[64], unsigned char digest[16]) {
    // The length must be saved before padding, because update() counts the padding bytes too.
    unsigned char bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(count[0] >> (8 * i));
        bits[i + 4] = static_cast<unsigned char>(count[1] >> (8 * i));
    }
    static unsigned char const padding[64] = {0x80};
    unsigned index = (count[0] >> 3) & 0x3f;
    // Pads to 56 modulo 64 so that the eight length bytes end a block exactly. Index 10 takes 46
    // bytes; index 56 has no room left and takes 64, running into another block. At least the 0x80
    // byte is always added.
    unsigned pad = index < 56 ? 56 - index : 120 - index;
    update(count, state, buffer, padding, pad);
    update(count, state, buffer, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
}

// The buffer needs no clearing, as a zero count marks it empty.
void initial_state(u32 count[2], u32 state[4]) {
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

}  // namespace

namespace lum::md5 {

void sum::init() { initial_state(count_, state_); }

void sum::append(unsigned char const* data, int size) {
    // Also keeps a negative size from becoming a huge length in the cast below.
    if (size < 1)
        return;
    update(count_, state_, buffer_, data, static_cast<unsigned long>(size));
}

bool sum::finish(unsigned char* digest, int size) {
    if (size < 16)
        return false;
    finish_digest(count_, state_, buffer_, digest);
    return true;
}

bool sum::finish(char* text, int size) {
    if (size < 33)
        return false;
    unsigned char digest[16];
    finish_digest(count_, state_, buffer_, digest);
    static char const hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first: 0x3c becomes "3c".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0xf];
    }
    text[32] = '\0';
    return true;
}

}  // namespace lum::md5

void MD5Init(MD5_CTX* context) { initial_state(context->count, context->state); }

void MD5Update(MD5_CTX* context, unsigned char const* input, unsigned int length) {
    // Returning early means input is not handed to memcpy, so it may be null when length is 0.
    if (length == 0)
        return;
    update(context->count, context->state, context->buffer, input, length);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
    finish_digest(context->count, context->state, context->buffer, digest);
    // The cleared state is not a valid starting state; MD5Init() must run before the context is
    // used again.
    std::memset(context, 0, sizeof *context);
}

void md5_calc(unsigned char* output, unsigned char const* input, unsigned int length) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, input, length);
    MD5Final(output, &context);
}

void md5_init(md5_state_s* state) { state->s.init(); }

void md5_append(md5_state_s* state, unsigned char const* data, int size) {
    state->s.append(data, size);
}

// The constant 16 passes finish()'s size check, so its result can be ignored.
void md5_finish(md5_state_s* state, unsigned char digest[16]) { state->s.finish(digest, 16); }
