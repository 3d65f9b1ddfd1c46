// The zlib wrapper: one stream reused for many files, small buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "lum/zlib/stream.h"

namespace {

// Pushes `input` through `s` in pieces of `piece` bytes with an output
// buffer of `room` bytes, finishing with the last piece when `finish`;
// answers the output and the last result.
std::string run(lum::zlib::stream& s, std::string input, int piece, int room, bool finish,
                int& result) {
    std::string output;
    std::string buffer(static_cast<size_t>(room), '\0');
    size_t at = 0;
    for (;;) {
        int size = static_cast<int>(std::min(input.size() - at, static_cast<size_t>(piece)));
        unsigned char* in = reinterpret_cast<unsigned char*>(input.data() + at);
        bool last = finish && at + static_cast<size_t>(size) == input.size();
        unsigned char* out = reinterpret_cast<unsigned char*>(buffer.data());
        int out_size = room, before = size;
        result = s.process(in, size, out, out_size, last);
        at += static_cast<size_t>(before - size);
        output.append(buffer.data(), static_cast<size_t>(room - out_size));
        if (result != Z_OK)
            return output;
    }
}

}  // namespace

TEST(ZlibStream, RoundTripsThroughReusedStreams) {
    lum::zlib::stream deflater(lum::zlib::deflating), inflater(lum::zlib::inflating);
    ASSERT_TRUE(deflater.ready());
    ASSERT_TRUE(inflater.ready());
    std::string inputs[] = {std::string(236 * 300, '\0') + "tail", "short", std::string(5000, 'q')};
    for (auto const& input : inputs) {
        ASSERT_EQ(deflater.reset(), Z_OK);
        int result;
        std::string packed = run(deflater, input, 236, 1024, true, result);
        EXPECT_EQ(result, Z_STREAM_END);
        EXPECT_EQ(deflater.total_in(), input.size());
        EXPECT_EQ(deflater.total_out(), packed.size());
        unsigned long adler = adler32(adler32(0, nullptr, 0),
                                      reinterpret_cast<Bytef const*>(input.data()),
                                      static_cast<uInt>(input.size()));
        EXPECT_EQ(deflater.crc(), adler);

        // Any zlib reads it, and so does our own inflating stream.
        std::string plain(input.size(), '\0');
        uLongf size = static_cast<uLongf>(plain.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                             reinterpret_cast<Bytef const*>(packed.data()),
                             static_cast<uLong>(packed.size())), Z_OK);
        EXPECT_TRUE(plain == input);
        ASSERT_EQ(inflater.reset(), Z_OK);
        EXPECT_TRUE(run(inflater, packed, 1024, 236, false, result) == input);
        EXPECT_EQ(result, Z_STREAM_END);
        EXPECT_EQ(inflater.crc(), adler);
    }
}

TEST(ZlibStream, DamageIsAnError) {
    lum::zlib::stream deflater(lum::zlib::deflating), inflater(lum::zlib::inflating);
    int result;
    std::string packed = run(deflater, std::string(2000, 'a') + "b", 236, 1024, true, result);
    packed[packed.size() - 2] ^= 0x40;   // the stream's own Adler-32 trailer
    run(inflater, packed, 1024, 4096, false, result);
    EXPECT_EQ(result, Z_DATA_ERROR);
    EXPECT_STRNE(inflater.last_message(), "");
}
