// A fragment as the outstation takes it: the length check first, then
// the application header and the object headers behind it; none throws.
#include <cstdint>

#include "dnp3_fuzz.h"
#include "lum/dnp3/application/header.h"
#include "lum/dnp3/object/header.h"

using lum::dnp3::Bytes;
namespace app = lum::dnp3::application;
namespace obj = lum::dnp3::object;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Bytes fragment(data, data + size);
    // The outstation drops what cannot hold its header.
    if (fragment.size() < app::request_header_size ||
        fragment.size() < app::header_size(fragment[1]))
        return 0;
    try {
        app::header h;
        std::size_t const before = fragment.size();
        h.decode(fragment);
        dnp3_fuzz::require(before - fragment.size() == h.size(), "header size");
        Bytes again;
        h.encode(again);
        dnp3_fuzz::require(again == Bytes(data, data + h.size()), "header round trip");
        while (!fragment.empty()) {
            std::size_t const left = fragment.size();
            obj::header o;
            o.decode(fragment);
            if (o.get_mode() == obj::header_mode::invalid || fragment.size() == left)
                break;
        }
    } catch (...) {
        dnp3_fuzz::require(false, "application header threw");
    }
    return 0;
}
