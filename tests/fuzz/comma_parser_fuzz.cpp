// The comma-separated field parser: every kind of field read in turn over
// any text, and the plain field scanner.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qv/zel/comma_parser.h"

namespace cp = qv::zel::CommaParser;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    cp::Parser p(text.c_str(), static_cast<unsigned>(text.size()));
    // the first byte chooses the kinds of field asked for
    unsigned kinds = data[0];
    for (int i = 0; i < 64 && !p.IsEOL(); ++i, kinds = kinds >> 3 | kinds << 5) {
        std::string s;
        int n = 0;
        bool b = false;
        float f = 0;
        switch (kinds & 7) {
        case 0: cp::GetNext(p, s); break;
        case 1: cp::GetNextOptional(p, s); break;
        case 2: cp::GetNext(p, n); break;
        case 3: cp::GetNextOptional(p, n); break;
        case 4: cp::GetNext(p, b); break;
        case 5: cp::GetNext(p, f); break;
        case 6: cp::SkipNext(p); break;
        default: cp::GetNextOptional(p, b); break;
        }
        if (p.CharactersConsumed() > text.size())
            __builtin_trap();
    }
    unsigned pos = 0, next = 0;
    while (pos < text.size()) {
        int const length = qv::zel::parse_comma_delim_string(text, pos, next);
        if (length < 0)
            break;
        // the field lies in the text; the next one starts later, or at its end
        if (pos + static_cast<unsigned>(length) > text.size() ||
            (next != ~0u && (next > text.size() || (next <= pos && next != text.size()))))
            __builtin_trap();
        if (next == ~0u)
            break;
        pos = next;
    }
    return 0;
}
