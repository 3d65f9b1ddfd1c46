// parse_line on a command line as a user types it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "lum/command/parser.h"

using lum::command::max_words;
using lum::command::text_size;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const line(reinterpret_cast<char const*>(data), size);
    char text[text_size];
    char* words[max_words];
    std::ostringstream out;
    int const n = lum::command::parse_line(line.c_str(), out, text, words);
    if (n < 0 || n > max_words)
        std::abort();
    for (int i = 0; i < n; ++i) {
        // Every word lies in the text, ended inside it.
        if (words[i] < text || words[i] >= text + text_size)
            std::abort();
        if (!std::memchr(words[i], '\0', static_cast<std::size_t>(text + text_size - words[i])))
            std::abort();
    }
    for (int i = n; i < max_words; ++i)
        if (words[i] != nullptr)
            std::abort();
    return 0;
}
