// The readers of a store's own files: the settings file and
// cert-parser's seven lines; what the settings reader takes is written
// back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qv/zel/Certificates/CertParserOutput.h"
#include "qv/zel/Certificates/Settings.h"

namespace c = qv::zel::Certificates;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    c::StoreSettings const s = c::ReadSettings(text);
    if (static_cast<int>(s.fingerprint_type) < 0 || static_cast<int>(s.fingerprint_type) > 2)
        __builtin_trap();
    bool const one_line = s.uri.find_first_of("\r\n") == std::string::npos &&
                          s.fingerprint.find_first_of("\r\n") == std::string::npos &&
                          s.alternate_name.find_first_of("\r\n") == std::string::npos;
    if (one_line) {
        c::StoreSettings const again = c::ReadSettings(c::FormatSettings(s));
        if (again.uri != s.uri || again.fingerprint != s.fingerprint ||
            again.alternate_name != s.alternate_name || again.renew_days != s.renew_days ||
            again.debug != s.debug || again.fingerprint_type != s.fingerprint_type ||
            again.ra_verification != s.ra_verification)
            __builtin_trap();
    }
    c::CertParserOutput out;
    c::ReadCertParserOutput(c::CompleteLines(text), out);
    return 0;
}
