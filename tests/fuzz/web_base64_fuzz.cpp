// Base64 as the web server core decodes Basic credentials: any text into
// buffers of every small size, and a round trip through the encoder.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "webs/webs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int limit = static_cast<int>(size % 300) + 1;
    auto out = std::make_unique<char[]>(static_cast<size_t>(limit));
    if (websDecode64(out.get(), text.c_str(), limit) == 0 && std::strlen(out.get()) >= static_cast<size_t>(limit))
        __builtin_trap();
    // what the encoder writes decodes to the same bytes
    std::string plain = text.substr(0, std::strlen(text.c_str()));
    size_t encodedSize = (plain.size() + 2) / 3 * 4 + 1;
    auto encoded = std::make_unique<char[]>(encodedSize);
    websEncode64(encoded.get(), plain.c_str(), static_cast<int>(encodedSize));
    auto back = std::make_unique<char[]>(plain.size() + 1);
    if (websDecode64(back.get(), encoded.get(), static_cast<int>(plain.size() + 1)) != 0 ||
        plain != back.get())
        __builtin_trap();
    return 0;
}
