/*
 * Encodes text byte by byte. The characters of a finished reference pass unchanged, so a second
 * run over the result alters nothing.
 */
#include "lum/web/strict_process.h"

#include <cctype>

namespace lum::web {

std::string strict_process(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, because std::isalnum is undefined for negative values.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '&' || c == '#' || c == ';')
            out += static_cast<char>(c);
        else
            out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
    }
    return out;
}

}  // namespace lum::web
