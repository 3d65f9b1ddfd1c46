/*
 * Checks the MD5 code against the known digests of RFC 1321 and against the host's md5sum tool.
 * The same digest is asked of several interfaces: the streaming lum::md5::sum class, the one-shot
 * md5_calc, and two C-style families that keep their state in a caller's struct. hex_of hashes a
 * whole string in one append and run fetches the tool's answer, so a digest built in pieces can be
 * held against both. The later tests cover short output buffers, empty input and the wiping of a
 * finished context.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lum/md5/md5.h"

namespace {

// The text form needs 33 bytes, 32 hex digits and the terminator. A refused finish is recorded as
// a failure here, but the caller still goes on with its comparison.
std::string hex_of(std::string const& data) {
    lum::md5::sum s;
    s.append(data.data(), static_cast<int>(data.size()));
    char text[33];
    EXPECT_TRUE(s.finish(text, sizeof text));
    return text;
}

// Collects the command's standard output. When popen fails the result is empty, so a comparison
// with a digest fails instead of crashing.
std::string run(std::string const& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    struct row { char const* input; char const* digest; } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(hex_of(r.input), r.digest) << '"' << r.input << '"';
        unsigned char raw[16];
        md5_calc(raw, reinterpret_cast<unsigned char const*>(r.input),
                 static_cast<unsigned>(std::string(r.input).size()));
        char text[33];
        // Three bytes per call hold two digits and a terminator, which the next call overwrites.
        // The last one starts at 30 and ends exactly at text[32].
        for (int i = 0; i < 16; ++i)
            std::snprintf(text + 2 * i, 3, "%02x", raw[i]);
        EXPECT_STREQ(text, r.digest) << "md5_calc \"" << r.input << '"';
    }
}

TEST(Md5, AgreesWithMd5sumOnFilesOfManySizes) {
    std::mt19937 rng(7);
    // The sizes sit around MD5's 64-byte blocks. Padding takes at least 9 bytes, so 55 still fits
    // in one block and 56 needs a second; 119 and 120 are the same edge one block later.
    for (std::size_t size : {0ul, 1ul, 55ul, 56ul, 63ul, 64ul, 65ul, 119ul, 120ul, 4096ul, 1000003ul}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::string path = "/tmp/md5-" + std::to_string(size);
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before md5sum opens it.
        std::ofstream(path, std::ios::binary) << data;
        std::string expected = run("md5sum " + path).substr(0, 32);

        // pieces of varying sizes give the same digest as one append
        lum::md5::sum s;
        std::size_t at = 0, step = 1;
        while (at < size) {
            std::size_t n = std::min(step, size - at);
            s.append(data.data() + at, static_cast<int>(n));
            at += n;
            // Gives pieces of 1, 4, 13, 40, 121, 107 and so on. The step stays between 1 and 257,
            // so the loop always advances and pieces start at changing offsets within a block.
            step = step * 3 % 257 + 1;
        }
        char text[33];
        ASSERT_TRUE(s.finish(text, 33));
        EXPECT_EQ(std::string(text), expected) << size;
        EXPECT_EQ(hex_of(data), expected) << size;
    }
}

TEST(Md5, FinishRefusesShortBuffersAndKeepsTheState) {
    lum::md5::sum s;
    s.append("ab", 2);
    char text[40];
    std::memset(text, '#', sizeof text);
    EXPECT_FALSE(s.finish(text, 32));
    EXPECT_EQ(text[0], '#');
    unsigned char raw[16] = {};
    EXPECT_FALSE(s.finish(raw, 15));
    s.append("c", 1);   // still open for data
    // Lengths of zero and below add nothing: the digest checked next is that of "abc" alone.
    s.append("zz", 0);
    s.append("zz", -3);
    ASSERT_TRUE(s.finish(text, 33));
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
    // After init the state is that of an empty message, whose digest begins with d4 and ends with
    // 7e.
    s.init();
    ASSERT_TRUE(s.finish(raw, 16));
    EXPECT_EQ(raw[0], 0xd4);
    EXPECT_EQ(raw[15], 0x7e);
}

TEST(Md5, CFormClearsItsContextAndUpgraderFormMatches) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<unsigned char const*>("abc"), 3);
    MD5Update(&ctx, nullptr, 0);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(digest[0], 0x90);
    // Copies the raw context after MD5Final, to show that no byte of the message or state stays
    // behind in it.
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(&ctx),
                                     reinterpret_cast<unsigned char*>(&ctx) + sizeof ctx);
    EXPECT_EQ(sizeof ctx, 88u);
    for (unsigned char b : bytes)
        ASSERT_EQ(b, 0);

    md5_state_s st;
    md5_init(&st);
    md5_append(&st, reinterpret_cast<unsigned char const*>("abc"), 3);
    unsigned char d2[16];
    md5_finish(&st, d2);
    EXPECT_EQ(std::memcmp(digest, d2, 16), 0);
}
