// The HTTP date parser of the web server core (If-Modified-Since).
#include <cstdint>
#include <string>

#include "webs/webs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    time_t seconds = websParseDate(text.c_str());
    if (seconds < 0)
        __builtin_trap();
    return 0;
}
