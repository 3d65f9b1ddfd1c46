/*
 * Splits and trims text, and tests it for a leading word or control characters, without changing
 * anything but the strings passed for that purpose.
 */
#include "lum/snmp/text.h"

#include <cctype>

namespace lum::snmp {

void tokenise(std::string const& text, std::vector<std::string>& words, char const* separators) {
    std::string::size_type at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        std::string::size_type const end = text.find_first_of(separators, at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // At the end of the text npos is passed on to stop the loop; otherwise a run of separators
        // is skipped whole, so "a,,b" split at "," gives no empty word.
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
}

char const* chew_whitespace(char const* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

void strip_leading_wspace(std::string& text) {
    auto const blanks = chew_whitespace(text.c_str()) - text.c_str();
    text.erase(0, static_cast<std::string::size_type>(blanks));
}

bool begins_with_word(std::string_view text, std::string_view word) {
    // A text shorter than the word differs here too, so the index below stays within the text.
    if (text.compare(0, word.size(), word) != 0)
        return false;
    char const after = text.size() > word.size() ? text[word.size()] : '\0';
    return after == ' ' || after == '\t' || after == '\n' || after == '\0';
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (std::iscntrl(c))
            return true;
    return false;
}

}  // namespace lum::snmp
