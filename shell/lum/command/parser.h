// The tsh command-line parser: words, quotes and escapes, nothing more.
#pragma once

#include <ostream>

namespace lum::command {

// The fixed sizes behind the shell's limits: 20 words, 255 characters.
inline constexpr int max_words = 20;
inline constexpr int text_size = 256;

// Splits line into at most max_words words.  The words are stored in text,
// each ended by a NUL, and words[i] points at the i-th; the pointers past
// the last word are null.  Double and single quotes group text and are
// removed, a backslash takes the next character literally ("\n" and "\r"
// name the control characters) and a '$' outside single quotes is dropped.
// A line cut at 255 characters or 20 words is reported on out.
// Answers the number of words.
int parse_line(char const* line, std::ostream& out, char (&text)[text_size],
               char* (&words)[max_words]);

}  // namespace lum::command
