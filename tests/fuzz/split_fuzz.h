// A fuzz input cut into its parts at each `at` (the lines of a script of
// calls, the words of one call): n separators make n + 1 parts.
#pragma once

#include <string>
#include <vector>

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
