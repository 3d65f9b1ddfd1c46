/*
 * Splits the module's text lines into fields and turns them into addresses, counters and flags.
 * The line readers build on blank_fields and read_dotted_quad, and answer false for lines that are
 * not theirs. A separate helper escapes text for the XML document.
 */
#include "qv/zel/dsl/text_fields.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace qv::zel::dsl {

std::vector<std::string> blank_fields(std::string_view line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t const start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // The last field has no blank after it and ends with the line: " a  b" gives "a" and "b".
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
    // The whole text: a NUL would end it early for inet_pton.
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        out.invalidate();
        return false;
    }
    out.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
    return true;
}

bool read_network_state(std::string_view line, std::string_view name, network_state_report& out) {
    constexpr std::size_t fields_needed = 7;
    auto const fields = blank_fields(line);
    if (fields.size() < fields_needed || fields[0] != name)
        return false;
    auto number = [](std::string const& text) {
        // Text that is not a number reads as 0, without an error.
        return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    };
    out.up = number(fields[1]) != 0;
    // The result is ignored on purpose: a garbled address is marked not valid, but the line's
    // state and counters still count.
    read_dotted_quad(fields[2], out.address);
    for (std::size_t i = 0; i < 4; ++i)
        out.counters[i] = number(fields[3 + i]);
    // Seven fields are indices 0 to 6, so the optional peer is index 7.
    if (fields.size() > fields_needed)
        read_dotted_quad(fields[fields_needed], out.peer);
    else
        out.peer.invalidate();
    return true;
}

bool read_nameserver(std::string_view line, lum::tcpip::address& out) {
    constexpr std::string_view word = "nameserver";
    if (line.substr(0, word.size()) != word)
        return false;
    std::string_view const rest = line.substr(word.size());
    // the word itself, not the start of a longer one
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t'))
        return false;
    auto const fields = blank_fields(rest);
    return !fields.empty() && read_dotted_quad(fields[0], out);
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
