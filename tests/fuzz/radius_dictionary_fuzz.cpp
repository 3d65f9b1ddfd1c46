// The RADIUS dictionary reader: the input is the main file's text, as if
// read from a scratch folder that also holds a file including itself and
// one that is valid.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv/zel/radius/dictionary.h"
#include "qv/zel/radius/log.h"

using namespace qv::zel::radius;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    set_log_sink([](char const*) {});
    static std::string const dir = [] {
        std::string d = "/tmp/radius-dictionary-fuzz";
        std::filesystem::create_directories(d);
        std::ofstream(d + "/self") << "$INCLUDE self\n";
        std::ofstream(d + "/base") << "VENDOR Acme 9\nATTRIBUTE Service-Type 6 integer\n";
        return d;
    }();
    dictionary d;
    bool const ok =
        d.dict_load_text(std::string_view(reinterpret_cast<char const*>(data), size), dir + "/main");
    if (!ok && !d.attributes().empty())
        std::abort();   // a failed load keeps nothing
    for (auto const& a : d.attributes())
        if (a.name.size() > name_limit)
            std::abort();
    return 0;
}
