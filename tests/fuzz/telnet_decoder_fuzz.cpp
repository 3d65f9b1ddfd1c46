// telnet_decoder::feed on what a client sends, cut into reads where the
// input's first byte says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/tcpip/telnet_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0)
        return 0;
    std::size_t const piece = data[0] % 16 + 1;
    lum::tcpip::telnet_decoder decoder;
    std::string received, replies;
    for (std::size_t at = 1; at < size; at += piece) {
        int const n = static_cast<int>(std::min(piece, size - at));
        std::size_t const before = received.size();
        decoder.feed(data + at, n, received, replies);
        // Commands only ever take bytes away.
        if (received.size() - before > static_cast<std::size_t>(n))
            std::abort();
    }
    // Each reply is one three-byte option answer.
    if (replies.size() % 3 != 0)
        std::abort();
    for (std::size_t i = 0; i < replies.size(); i += 3)
        if (static_cast<unsigned char>(replies[i]) != lum::tcpip::telnet::IAC)
            std::abort();
    return 0;
}
