// A fuzz input cut into pieces at one character: the call entries take
// their calls a line each, and a call's words apart at '\x1f'.
#pragma once

#include <string>
#include <vector>

namespace fuzz_support {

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
