// The data link over arbitrary chunks and ticks never throws, and what it
// sends is always a well-formed frame.
#include <cstdint>

#include "dnp3_fuzz.h"
#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/datalink.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;
using lum::dnp3::datalink;

namespace {

struct sink {
    void sent(int, Lpdu const& f) {
        // buildFromBytes takes the bytes it uses off its argument, so it works on a copy; an empty
        // rest shows that the callback got exactly one frame with nothing behind it.
        Bytes copy = f.getBytes();
        Lpdu parsed;
        dnp3_fuzz::require(parsed.buildFromBytes(copy) && copy.empty(), "sent a bad frame");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > dnp3_fuzz::max_input)
        return 0;
    sink s;
    auto cb = lum::callbacks::make((datalink::transmit_callback*)nullptr, s, &sink::sent);
    datalink link(&cb, 0);
    // The first byte gives a value from 0 to 700 in steps of 100 (13 gives 500); it also seeds the
    // chunk sizes and is itself never fed to the link.
    link.setup(1, 0x0400, 10, size ? 100 * (data[0] % 8) : 0, false);
    link.reset(true);
    try {
        dnp3_fuzz::for_each_chunk(data, size, [&](Bytes input) {
            // One call need not use up the chunk, so the rest is offered again before time moves
            // on by one tick.
            while (!input.empty())
                link.receive(input, "T:fuzz");
            link.tick();
        });
    } catch (...) {
        dnp3_fuzz::require(false, "datalink threw");
    }
    return 0;
}
