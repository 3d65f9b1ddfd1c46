// Reassembly over arbitrary segments throws nothing but the short-buffer
// int, and the fragment only ever holds bytes the segments brought.
// Input: segments, each as a length byte, a source byte (bit 0 picks one
// of two masters) and that many data bytes.
#include <cstdint>

#include "dnp3_fuzz.h"
#include "lum/dnp3/transport/function.h"

using lum::dnp3::Lpdu;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    lum::dnp3::transport::function t;
    std::size_t total = 0;
    for (std::size_t at = 0; at + 2 <= size;) {
        std::size_t const n = data[at];
        Lpdu::UserData segment;
        segment.src = (data[at + 1] & 1) ? 0x0400 : 0x0500;
        segment.dest = 1;
        at += 2;
        std::size_t const take = n < size - at ? n : size - at;
        segment.data.assign(data + at, data + at + take);
        at += take;
        total += take;
        unsigned short source = 0;
        try {
            t.receive(source, segment);
        } catch (int e) {
            dnp3_fuzz::require(e == lum::dnp3::short_buffer_error, "another int");
        }
        dnp3_fuzz::require(source == segment.src, "source not reported");
        dnp3_fuzz::require(t.rx_fragment().size() <= total, "fragment larger than its segments");
    }
    return 0;
}
