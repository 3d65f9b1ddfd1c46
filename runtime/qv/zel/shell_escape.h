// Outside text (what users typed, file names, URLs) as one argument of a
// shell command line: the application's names for lum::os::shell_quote.
#pragma once

#include <string>

namespace qv::zel {

// The text wrapped in single quotes, each single quote inside written as
// '\'' : the shell passes it on as it stands, with no character keeping a
// meaning (blanks, $ ` \ " ; & | < > ( ) # * ? [ ] ~ { } !, newlines and
// carriage returns included).  An empty text gives '', an empty argument.
std::string escape_shell_characters(std::string const& text);
// The same for a C text; none counts as empty.
std::string EscapeShellCharacters(char const* text);

}  // namespace qv::zel
