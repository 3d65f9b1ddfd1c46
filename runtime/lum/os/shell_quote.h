// Quoting outside text for a "/bin/sh -c" command line.
#pragma once

#include <string>
#include <string_view>

namespace lum::os {

// The text as one shell word that the shell takes literally: in single
// quotes, each quote in it written as '\''.  The empty text gives ''.
// A command line is a C string, so the text ends at its first NUL.
std::string shell_quote(std::string_view text);

}  // namespace lum::os
