// Link frame assembly over arbitrary chunks: every completed frame has
// correct CRCs and is built back to the same bytes from its user data, and
// the chunks give the same frames as the whole input at once.
#include <cstdint>
#include <string>
#include <vector>

#include "dnp3_fuzz.h"
#include "lum/dnp3/lpdu.h"

using lum::dnp3::Bytes;
using lum::dnp3::Lpdu;

namespace {

void check(Lpdu const& f) {
    Bytes const& b = f.getBytes();
    dnp3_fuzz::require(b.size() >= Lpdu::header_size, "frame shorter than a header");
    dnp3_fuzz::require(Lpdu::checkCrc(b.begin(), Lpdu::header_size), "header CRC");
    dnp3_fuzz::require(b.size() == Lpdu::expectedLpduLength(f.getLenField()), "length");
    Lpdu::UserData data;
    f.getUserData(data);
    Lpdu again;
    dnp3_fuzz::require(again.build(f.getDirectionBit(), f.getPrimaryBit(), f.getFcb(), f.getFcv(),
                                   f.getFunctionCode(), f.getDest(), f.getSrc(), data.data),
                       "user data too long to build");
    dnp3_fuzz::require(again.getBytes() == b, "rebuilt frame differs");
}

std::vector<Bytes> assemble(std::vector<Bytes> const& chunks) {
    Lpdu frame;
    Bytes input;
    std::vector<Bytes> out;
    for (Bytes const& c : chunks) {
        input.insert(input.end(), c.begin(), c.end());
        while (!input.empty()) {
            std::size_t const before = input.size();
            if (frame.buildFromBytes(input)) {
                check(frame);
                out.push_back(frame.getBytes());
                frame.reset();
            }
            dnp3_fuzz::require(input.size() < before || input.empty(), "no progress");
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > dnp3_fuzz::max_input)
        return 0;
    std::vector<Bytes> chunks;
    Bytes whole;
    dnp3_fuzz::for_each_chunk(data, size, [&](Bytes c) {
        whole.insert(whole.end(), c.begin(), c.end());
        chunks.push_back(std::move(c));
    });
    dnp3_fuzz::require(assemble(chunks) == assemble({whole}), "chunks and whole differ");
    return 0;
}
