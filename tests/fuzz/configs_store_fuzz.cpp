// The store reader on bytes: a whole store file taken apart (plain or
// compressed), then its records offered to a control element and to
// elements that match them, as a load does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/configs/store_image.h"
#include "lum/zlib/stream.h"

namespace {

// small, so that a compressed file's room stays small; the paths are the same
constexpr int record_limit = 50;

struct reader {
    lum::configs::agent store{"/tmp/fuzz-store/zel", 3, record_limit, false, false, true};
    lum::zlib::stream inflater{lum::zlib::inflating};
    std::vector<std::unique_ptr<lum::configs::element>> elements;
    reader() {
        for (char const* key : {"key-0", "key-1", "uid-201", "a-1", "config-vector-meta"})
            elements.emplace_back(new lum::configs::element(store, key, "default"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static reader r;
    std::ostringstream out;
    lum::configs::store_image img;
    if (!img.parse(reinterpret_cast<char const*>(data), size, record_limit, r.inflater, "fuzz", out))
        return 0;
    if (img.records() > record_limit)
        __builtin_trap();
    lum::configs::element control(r.store, "config-control", "ver=0");
    for (int i = 0; i < img.records(); ++i) {
        char const* record = img.record(i);
        if (i == 0 && control.load(record, false, false))
            continue;
        for (auto const& e : r.elements)
            if (e->load(record, false, false) && std::strlen(e->peek()) >= lum::configs::element::value_size)
                __builtin_trap();   // a loaded value is always terminated in its field
    }
    lum::configs::agent::version(control);
    for (auto const& e : r.elements)
        e->reset();
    return 0;
}
