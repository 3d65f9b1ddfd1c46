// The certificate text-dump scanner: any bytes cut into lines and
// scanned, and the distinguished-name splitting on every subject line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qv/zel/Certificates/CertParserOutput.h"
#include "qv/zel/Certificates/DumpScanner.h"

namespace c = qv::zel::Certificates;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    c::DumpScanner scanner;
    for (auto const& line : c::CompleteLines(text)) {
        scanner.Line(line);
        for (auto const& field : c::SubjectFields(line))
            if (c::PlainField(field).size() > field.size() + 1)
                __builtin_trap();
        if (c::CommonName(line).size() > line.size())
            __builtin_trap();
    }
    if (scanner.name.size() > size || scanner.hits < 0)
        __builtin_trap();
    return 0;
}
