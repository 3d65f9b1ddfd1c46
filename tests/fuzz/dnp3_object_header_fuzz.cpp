// Object headers from arbitrary bytes: decode never throws and never takes
// more than it was given.
#include <cstdint>

#include "dnp3_fuzz.h"
#include "lum/dnp3/object/header.h"

using lum::dnp3::Bytes;
using lum::dnp3::object::header;
using lum::dnp3::object::header_mode;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Bytes in(data, data + size);
    try {
        while (!in.empty()) {
            std::size_t const before = in.size();
            header h;
            h.decode(in);
            dnp3_fuzz::require(in.size() <= before, "grew");
            if (h.get_mode() == header_mode::invalid || in.size() == before)
                break;
        }
    } catch (...) {
        dnp3_fuzz::require(false, "object header threw");
    }
    return 0;
}
