// Line splitting of text buffers.
#pragma once

#include <string>

namespace qv::zel {

// Moves the first line of text (without its end: LF, CR, CR LF or LF CR)
// into line; false, text unchanged but for leading NULs, when text holds
// no line end.
bool read_line(std::string& text, std::string& line);

}  // namespace qv::zel
