/*
 * Forwards both forms to lum::os::shell_quote, replacing a null C text by an empty one first.
 */
#include "qv/zel/shell_escape.h"

#include "lum/os/shell_quote.h"

namespace qv::zel {

std::string escape_shell_characters(std::string const& text) { return lum::os::shell_quote(text); }

std::string EscapeShellCharacters(char const* text) {
    return lum::os::shell_quote(text ? text : "");
}

}  // namespace qv::zel
