// One zlib deflate or inflate stream, reused for many files.
#pragma once

#include <zlib.h>

namespace lum::zlib {

enum modes : int {
    inflating = 0,
    deflating = 1,
};

class stream {
public:
    // Deflating: zlib's default level, 15-bit window, memory level 8.
    explicit stream(modes mode);
    ~stream();
    stream(stream const&) = delete;
    stream& operator=(stream const&) = delete;

    // False when zlib refused to set the stream up (no memory, a library
    // that does not match its header); process() then answers an error.
    bool ready() const { return ready_; }

    // One inflate or deflate call over in/in_size into out/out_size; the
    // pointers advance and the sizes shrink by what was used.  Answers
    // zlib's result (Z_OK, Z_STREAM_END, or an error or a stall).
    int process(unsigned char*& in, int& in_size, unsigned char*& out, int& out_size,
                bool finish);
    // Starts a new stream; answers zlib's result.
    int reset();

    unsigned long total_in() const { return state_.total_in; }
    unsigned long total_out() const { return state_.total_out; }
    // Adler-32 of the uncompressed data seen so far.
    unsigned long crc() const { return state_.adler; }
    char const* last_message() const { return state_.msg ? state_.msg : ""; }

private:
    z_stream state_;
    modes mode_;
    bool ready_;
};

}  // namespace lum::zlib
