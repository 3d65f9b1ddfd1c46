/*
 * Splits a record's text into key and value pairs, turns values into numbers, flags and addresses,
 * and formats text. Unreadable values give a defined result: 0, the nearest end of int, or an
 * unset address.
 */
#include "qv/zel/firewall/record_text.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qv::zel::firewall {

namespace {

constexpr int decimal = 10;

}  // namespace

std::vector<setting> read_settings(std::string_view text) {
    std::vector<setting> out;
    // the store's texts end at their first NUL
    text = text.substr(0, text.find('\0'));
    std::size_t at = 0;
    // "a=1;b=2" gives two settings; an empty text or a lone key gives none.
    while (at + 1 < text.size() && text[at + 1] == '=') {
        std::size_t const begin = at + 2;
        std::size_t end = text.find(';', begin);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back({text[at], std::string(text.substr(begin, end - begin))});
        if (end == text.size())
            break;
        at = end + 1;
    }
    return out;
}

int read_number(std::string const& text) {
    long const n = std::strtol(text.c_str(), nullptr, decimal);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

bool read_flag(std::string const& text) { return read_number(text) != 0; }

void read_address(std::string const& text, lum::tcpip::address& out) {
    // Cleared first, so that refused text does not leave the previous address behind.
    out.invalidate();
    in_addr a;
    if (::inet_pton(AF_INET, text.c_str(), &a) == 1)
        out.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
}

std::string format_text(char const* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int const n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is the string's own terminator, which vsnprintf writes as NUL.
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

}  // namespace qv::zel::firewall
