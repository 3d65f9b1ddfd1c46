/*
 * Cuts the first line off the front of a buffer that the caller keeps filling.
 */
#include "qv/zel/read_line.h"

namespace qv::zel {

bool read_line(std::string& text, std::string& line) {
    std::string::size_type const start = text.find_first_not_of('\0');
    text.erase(0, start == std::string::npos ? text.size() : start);
    std::string::size_type const end = text.find_first_of("\r\n");
    if (end == std::string::npos)
        return false;
    std::string::size_type after = end + 1;
    // Two different end characters make one line end, while two equal ones leave an empty line
    // between them.
    if (after < text.size() && (text[after] == '\r' || text[after] == '\n') &&
        text[after] != text[end])
        ++after;
    line.assign(text, 0, end);
    text.erase(0, after);
    return true;
}

}  // namespace qv::zel
