/*
 * Drives one zlib stream in either direction: the constructor starts it, process() lends the
 * caller's buffers to zlib for one call, reset() readies it for new data and the destructor ends
 * it. A stream whose set-up failed answers Z_STREAM_ERROR and is never passed to zlib again.
 */
#include "lum/zlib/stream.h"

#include <cstdlib>
#include <cstring>

namespace lum::zlib {

namespace {

voidpf allocate(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void release(voidpf, voidpf address) { std::free(address); }

}  // namespace

stream::stream(modes mode) : mode_(mode) {
    std::memset(&state_, 0, sizeof state_);
    state_.zalloc = allocate;
    state_.zfree = release;
    state_.opaque = Z_NULL;
    int result = mode_ == deflating ? deflateInit(&state_, Z_DEFAULT_COMPRESSION)
                                    : inflateInit(&state_);
    ready_ = result == Z_OK;
}

stream::~stream() {
    if (!ready_)
        return;
    if (mode_ == deflating)
        deflateEnd(&state_);
    else
        inflateEnd(&state_);
}

int stream::process(unsigned char*& in, int& in_size, unsigned char*& out, int& out_size,
                    bool finish) {
    if (!ready_)
        return Z_STREAM_ERROR;
    // Pointers and counts are copied in before the call and back out after it, so a caller can
    // loop on the same variables, refilling or emptying buffers in between.
    state_.next_in = in;
    state_.avail_in = static_cast<uInt>(in_size);
    state_.next_out = out;
    state_.avail_out = static_cast<uInt>(out_size);
    int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    int result = mode_ == deflating ? deflate(&state_, flush) : inflate(&state_, flush);
    in = state_.next_in;
    in_size = static_cast<int>(state_.avail_in);
    out = state_.next_out;
    out_size = static_cast<int>(state_.avail_out);
    return result;
}

int stream::reset() {
    if (!ready_)
        return Z_STREAM_ERROR;
    return mode_ == deflating ? deflateReset(&state_) : inflateReset(&state_);
}

}  // namespace lum::zlib
