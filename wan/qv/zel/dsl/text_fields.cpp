#include "qv/zel/dsl/text_fields.h"

#include <arpa/inet.h>

namespace qv::zel::dsl {

std::vector<std::string> blank_fields(std::string_view line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t const start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = line.size();
        out.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

bool read_dotted_quad(std::string const& text, lum::tcpip::address& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        out.invalidate();
        return false;
    }
    out.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
    return true;
}

std::string xml_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace qv::zel::dsl
