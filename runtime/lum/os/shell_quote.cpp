/*
 * Builds one single-quoted shell word; a quote inside closes the word, adds an escaped quote and
 * reopens it: it's becomes 'it'\''s'.
 */
#include "lum/os/shell_quote.h"

namespace lum::os {

std::string shell_quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\0')
            break;
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace lum::os
