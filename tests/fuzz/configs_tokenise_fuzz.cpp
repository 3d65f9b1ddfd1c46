// The setting-list walk over any value, separator and last key: it reads
// the value's text only and leaves the element's value as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent store("/tmp/fuzz-tokenise/zel", 3, 5000, false, false, true);
    static lum::configs::element e(store, "list", "");
    if (size < 2)
        return 0;
    char const separator = static_cast<char>(data[0]);
    char const last_key = static_cast<char>(data[1]);
    // a longer value first, so that its bytes lie behind the new one's end
    e.set(std::string(lum::configs::element::value_size - 1, 'x').c_str());
    std::string const value(reinterpret_cast<char const*>(data + 2), size - 2);
    e.set(value.c_str());
    std::string const before = e.peek();
    char* text = nullptr;
    char* next = nullptr;
    int settings = 0;
    while (char letter = lum::configs::tokenise_element(e, separator, text, next, last_key)) {
        (void)letter;
        if (std::strlen(text) > before.size() || ++settings > lum::configs::element::value_size)
            __builtin_trap();
    }
    if (before != e.peek())
        __builtin_trap();
    return 0;
}
