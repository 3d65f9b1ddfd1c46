// What the IPsec tools leave to read: a line of "ipsec auto --status"
// (first byte 0) or a per-connection file of the up/down script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv/zel/ipsec/status_lines.h"

namespace ip = qv::zel::ipsec;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] == 0) {
        ip::StatusLine const s = ip::ParseStatusLine(text);
        // the name lies between two quotes of the line; numbers are never negative
        if (s.sa < 0 ||
            (!s.name.empty() && text.find("\"" + s.name + "\"") == std::string_view::npos))
            __builtin_trap();
    } else {
        ip::UpdownFile const f = ip::ParseUpdownFile(text);
        if (f.me.size() > text.size() || f.source.size() > text.size())
            __builtin_trap();
    }
    return 0;
}
