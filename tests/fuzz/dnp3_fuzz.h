// Small helpers of the DNP3 fuzz entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lum/dnp3/bytes.h"

namespace dnp3_fuzz {

// Frames are at most 292 bytes: a few of them cover every path, and longer
// inputs only slow the run.
constexpr std::size_t max_input = 1024;

// Stops the run on a broken invariant; libFuzzer keeps the input.
inline void require(bool ok, char const* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Cuts the input into chunks of 1 to 32 bytes; the first byte chooses
// the sizes, so one input always makes the same cuts.
template <typename F>
void for_each_chunk(std::uint8_t const* data, std::size_t size, F f) {
    if (size == 0)
        return;
    unsigned state = data[0] | 1u;
    for (std::size_t at = 1; at < size;) {
        state = state * 1103515245u + 12345u;
        std::size_t const n = 1 + (state >> 16) % 32;
        std::size_t const take = n < size - at ? n : size - at;
        f(lum::dnp3::Bytes(data + at, data + at + take));
        at += take;
    }
}

}  // namespace dnp3_fuzz
