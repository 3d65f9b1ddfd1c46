/*
 * Splits a command line into words in one pass, removing quotes and resolving backslashes on the
 * way. The characters are copied into the caller's text buffer, each word closed by a NUL, and
 * words receives pointers into that buffer. Text must therefore outlive words, and parsing into it
 * again overwrites the earlier words.
 */
#include "lum/command/parser.h"

#include <cctype>
#include <cstring>

namespace lum::command {

namespace {

enum class quoting { none, double_quotes, single_quotes };

char escaped(char c) {
    if (c == 'n')
        return '\n';
    if (c == 'r')
        return '\r';
    return c;
}

}  // namespace

int parse_line(char const* line, std::ostream& out, char (&text)[text_size],
               char* (&words)[max_words]) {
    // Both parameters are references to arrays, so sizeof covers the whole array; entries beyond
    // the count stay null.
    std::memset(words, 0, sizeof words);
    std::memset(text, 0, sizeof text);
    int count = 0;
    int used = 0;   // bytes of text filled
    bool word_start = true;
    bool escape = false;
    quoting quote = quoting::none;

    // Every character stores at most one byte, so 255 characters and the
    // closing NUL always fit.
    for (int i = 0; line[i] != '\0'; ++i) {
        if (i == text_size - 1) {
            out << "tsh: truncating the command to " << text_size - 1 << "characters\n";
            break;
        }
        char const c = line[i];
        // Comes before the escape test, so a backslash or $ within single quotes is kept as it is.
        if (quote == quoting::single_quotes) {
            if (c == '\'')
                quote = quoting::none;
            else
                text[used++] = c;
            continue;
        }
        if (escape) {
            text[used++] = escaped(c);
            escape = false;
            continue;
        }
        if (quote == quoting::double_quotes) {
            if (c == '"')
                quote = quoting::none;
            else if (c == '\\')
                escape = true;
            else if (c != '$')
                text[used++] = c;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A run of spaces closes a word just once, and leading spaces close none.
            if (!word_start) {
                text[used++] = '\0';
                word_start = true;
            }
            continue;
        }
        // Done before quotes are looked at, so "" makes an empty word, while ab"c d" stays the
        // single word abc d.
        if (word_start) {
            if (count == max_words) {
                out << "tsh: truncating the number of arguements to " << max_words << "\n";
                break;
            }
            words[count++] = text + used;
            word_start = false;
        }
        if (c == '"')
            quote = quoting::double_quotes;
        else if (c == '\'')
            quote = quoting::single_quotes;
        else if (c == '\\')
            escape = true;
        else if (c != '$')
            text[used++] = c;
    }
    // Closes the last word; an open quote or a trailing backslash simply ends with the line.
    text[used] = '\0';
    return count;
}

}  // namespace lum::command
