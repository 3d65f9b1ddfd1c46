// The fuzz input as a page script's calls: one call per line, its
// argument words separated by 0x1f, after the line's first byte (which
// each entry reads as its own flags).
#pragma once

#include <string>
#include <vector>

namespace fuzz_support {

// The pieces of the text between the separators (one piece at least).
inline std::vector<std::string> split(std::string const& text, char at) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == at)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

}  // namespace fuzz_support
