// The VT100 input filter on what a terminal sends, in chunks and with the
// output room the input's first two bytes say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lum/command/terminal/vt100.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2)
        return 0;
    int const piece = data[0] % 32 + 1;
    int const room = data[1] % 8 + 1;
    lum::command::terminal::VT100 filter;
    unsigned char out[8];
    std::size_t at = 2;
    while (at < size) {
        int const offered = static_cast<int>(std::min<std::size_t>(piece, size - at));
        int in_len = offered;
        int out_len = room;
        bool const going = filter.Filter(data + at, in_len, out, out_len);
        if (in_len < 0 || in_len > offered)
            std::abort();
        if (!going) {
            at += static_cast<std::size_t>(offered - in_len);  // after the end key
            continue;
        }
        if (out_len < 0 || out_len > room)
            std::abort();
        if (in_len == offered && out_len == 0 && room >= 2)
            std::abort();  // no progress with room for a key code
        if (in_len == offered && out_len == 0)
            break;  // a key code waits for more room than this caller has
        at += static_cast<std::size_t>(offered - in_len);
    }
    return 0;
}
