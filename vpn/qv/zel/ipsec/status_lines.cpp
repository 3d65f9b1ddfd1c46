/*
 * Turns the text the ipsec tools leave behind into small structs, either one status line at a time
 * or a whole up/down file cut at its newlines. Both parsers are plain substring searches that keep
 * nothing between calls, and a missing item simply leaves the struct's default, so callers test
 * for an empty name or a false flag.
 */
#include "qv/zel/ipsec/status_lines.h"

#include <climits>

namespace qv::zel::ipsec {

namespace {

bool Holds(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// The rest of the line after the marker, or nothing.
bool After(std::string_view line, std::string_view marker, std::string& out) {
    std::size_t const at = line.find(marker);
    if (at == std::string_view::npos)
        return false;
    out = std::string(line.substr(at + marker.size()));
    return true;
}

}  // namespace

StatusLine ParseStatusLine(std::string_view line) {
    StatusLine s;
    std::size_t const open = line.find('"');
    if (open != std::string_view::npos) {
        std::size_t const close = line.find('"', open + 1);
        if (close != std::string_view::npos)
            s.name = std::string(line.substr(open + 1, close - open - 1));
    }
    std::size_t const hash = line.find('#');
    if (hash != std::string_view::npos) {
        long n = 0;
        // The number saturates instead of wrapping: 99999999999 passes INT_MAX / 10 at its ninth
        // digit and ends as INT_MAX, while "#12:" stops at the colon and gives 12.
        for (std::size_t i = hash + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            n = n > INT_MAX / 10 ? INT_MAX : n * 10 + (line[i] - '0');
        s.sa = static_cast<int>(n > INT_MAX ? INT_MAX : n);
    }
    s.ipsec_sa = Holds(line, "IPsec SA established") && Holds(line, "newest IPSEC");
    s.isakmp_sa = Holds(line, "ISAKMP SA established") && Holds(line, "newest ISAKMP");
    return s;
}

UpdownFile ParseUpdownFile(std::string_view text) {
    UpdownFile f;
    while (!text.empty()) {
        std::size_t const end = text.find('\n');
        std::string_view const line = text.substr(0, end);
        // A last line without a newline is still parsed, and emptying the text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string ignored;
        if (After(line, "PLUTO_INTERFACE: ", ignored))
            f.interface = true;
        else if (!After(line, "PLUTO_MY_SOURCEIP: ", f.source))
            After(line, "PLUTO_ME: ", f.me);
    }
    return f;
}

}  // namespace qv::zel::ipsec
