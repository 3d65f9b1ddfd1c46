#include "qv/zel/shell_escape.h"

namespace qv::zel {

std::string escape_shell_characters(std::string const& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string EscapeShellCharacters(char const* text) {
    return escape_shell_characters(text ? text : "");
}

}  // namespace qv::zel
