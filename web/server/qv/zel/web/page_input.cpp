/*
 * Turns the raw strings of a page call into checked values, and values back into text. The
 * argument checks stay silent when the count fits; otherwise they log the call, set the result
 * code and return false, so the caller has only to return. trim_and_filter, parse_ip_mask and
 * parse_port_range write into the caller's buffer, which must therefore be writable. No state is
 * kept between calls.
 */
#include "qv/zel/web/page_input.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace qv::zel::web {

// The -1 ends the scan in is_email_special; the header declares the array without a size, so a new
// character must go before it.
int const email_specials[] = {'@', '!', '#', '$', '%', '&', '\'', '*', '+', '-', '/',
                              '=', '?', '^', '_', '`', '{', '|', '}', '~', '.', -1};

void print_argc_argv(int argc, char const** argv) {
    std::cout << '"';
    for (int i = 0; i < argc; ++i)
        std::cout << " '" << argv[i] << "'";
    std::cout << " \"" << std::endl;
}

// Returns true, unlike the count checks, so a handler can return this call directly: the request
// counts as answered, with the code as its result.
bool print_unknown_argv_argc(lum::web::request& r, int argc, char const** argv,
                             char const* where) {
    std::cout << "WEB: unknown parameter in " << where << " -";
    print_argc_argv(argc, argv);
    r.set_result(result_unknown_parameter);
    return true;
}

namespace {

// Closes the parenthesis that expecting opens: where "email dest" and n 3 log "in email dest
// (expecting at least 3) -" and then the arguments.
bool wrong_count(lum::web::request& r, int argc, char const** argv, char const* where, int n,
                 char const* expecting, int code) {
    std::cout << "WEB: wrong number of parameters in " << where << expecting << n << ") -";
    print_argc_argv(argc, argv);
    r.set_result(code);
    return false;
}

bool is_email_special(int c) {
    for (int const* p = email_specials; *p != -1; ++p)
        if (*p == c)
            return true;
    return false;
}

}  // namespace

bool check_argc_equal(lum::web::request& r, int argc, char const** argv, char const* where,
                      int n) {
    return argc == n || wrong_count(r, argc, argv, where, n, " (expecting ", result_wrong_count);
}

bool check_argc_min(lum::web::request& r, int argc, char const** argv, char const* where, int n) {
    return argc >= n ||
           wrong_count(r, argc, argv, where, n, " (expecting at least ", result_too_few);
}

bool valid_char(int c, filter_types filter) {
    // The ctype functions are undefined for negative values other than EOF, which a plain char
    // above 127 can be.
    unsigned char const u = static_cast<unsigned char>(c);
    switch (filter) {
    case filter_name: return std::isalnum(u) || c == '_' || c == '-' || c == '.';
    case filter_text: return std::isalnum(u) || c == ' ' || (std::ispunct(u) && c != ';');
    case filter_none: return true;
    case filter_email: return std::isalnum(u) || is_email_special(c);
    }
    return false;
}

// Works in place because out never passes in. max counts the characters kept, without the NUL, so
// the buffer needs max + 1 bytes if it can fill up. With filter_name and max 8, " ab;c d" becomes
// "abc": the blank is skipped, ';' dropped, and the next blank ends the word.
char* trim_and_filter(char* text, int max, filter_types filter) {
    if (!text)
        return text;
    // Here a negative max means no limit; with the other filters, max of 0 or less gives an empty
    // text.
    if (filter == filter_none) {
        if (max >= 0 && std::strlen(text) > static_cast<std::size_t>(max))
            text[max] = '\0';
        return text;
    }
    bool const one_word = filter == filter_name || filter == filter_email;
    char const* in = text;
    while (*in && std::isspace(static_cast<unsigned char>(*in)))
        ++in;
    char* out = text;
    int taken = 0;
    for (; *in && taken < max; ++in) {
        // Until a character has been kept, a blank does not end the word: "; ab" still gives "ab".
        if (one_word && std::isspace(static_cast<unsigned char>(*in)) && taken > 0)
            break;
        if (!valid_char(static_cast<unsigned char>(*in), filter))
            continue;
        *out++ = *in;
        ++taken;
    }
    *out = '\0';
    return text;
}

bool valid_record_value(std::string_view value, record_key key) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    return key == record_key::last || value.find(';') == std::string_view::npos;
}

namespace {

// Leading one bits of a dotted mask over all 32 bits; -1 when a one
// follows a zero.
int mask_bits(char const* text) {
    lum::tcpip::address mask(text);
    if (!mask.is_valid())
        return -1;
    std::uint32_t const m = static_cast<std::uint32_t>(mask.get_host_address());
    int bits = 0;
    while (bits < 32 && (m & (0x80000000u >> bits)))
        ++bits;
    if (bits < 32 && (m << bits) != 0)
        return -1;
    return bits;
}

}  // namespace

void parse_ip_mask(char* text, lum::tcpip::address& address, int& bits) {
    bits = -1;
    char* start = const_cast<char*>(chew_whitespace(text));
    char* slash = std::strchr(start, '/');
    if (!slash) {
        address.set_address(start);
        return;
    }
    *slash = '\0';
    address.set_address(start);
    *slash = '/';
    char const* after = chew_whitespace(slash + 1);
    if (!*after)
        return;
    if (std::strchr(after, '.')) {
        bits = mask_bits(after);
    } else {
        char* end = nullptr;
        long const n = std::strtol(after, &end, 10);
        // Clamped before narrowing to int, so a huge number cannot wrap into 1..32; 33 is refused
        // below.
        bits = end == after ? -1 : static_cast<int>(n < -1 || n > 33 ? 33 : n);
    }
    if (bits <= 0 || bits > 32) {
        bits = -1;
        return;
    }
    std::uint32_t const host = static_cast<std::uint32_t>(address.get_host_address());
    std::uint32_t const mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    // Port and validity are read before set_address and put back after it, so masking changes only
    // the address.
    unsigned short const port = address.get_host_port();
    bool const valid = address.is_valid();
    address.set_address(static_cast<unsigned long>(host & mask));
    address.set_port(port);
    if (!valid)
        address.invalidate();
}

void parse_port_range(char* text, int& first, int& last) {
    first = last = -1;
    // Without a digit both stay -1; atoi would have made the text a 0.
    if (!text || !std::strpbrk(text, "0123456789"))
        return;
    char* separator = std::strchr(text, ':');
    if (!separator)
        separator = std::strchr(text, '-');
    if (!separator) {
        first = std::atoi(text);
        return;
    }
    *separator = '\0';
    first = std::atoi(text);
    char const* after = chew_whitespace(separator + 1);
    if (*after)
        last = std::atoi(after);
}

void format_port_range(char* buffer, std::size_t size, int first, int last) {
    if (last == -1)
        std::snprintf(buffer, size, "%d", first);
    else
        std::snprintf(buffer, size, "%d-%d", first, last);
}

std::string tidy_ip(lum::tcpip::address const& address) {
    return address.is_valid_and_nonzero() ? address.get_address_str() : std::string();
}

// Packs two flags into one number, a as bit 0 and b as bit 1: "0" and "1" give 2, "1" and "1" give
// 3. Null counts as "0".
int make_gpio_state(char const* a, char const* b) {
    return (std::atoi(a ? a : "0") != 0 ? 1 : 0) + (std::atoi(b ? b : "0") != 0 ? 2 : 0);
}

bool has_aggregate(std::list<std::string> const& list, std::string const& entry) {
    for (auto const& e : list)
        if (e == entry)
            return true;
    return false;
}

void format_tod(std::time_t time, char* buffer, std::size_t size) {
    std::tm t{};
    localtime_r(&time, &t);
    std::snprintf(buffer, size, "%02d:%02d:%02d %02d/%02d/%04d", t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

void format_time(std::time_t time, char* buffer, std::size_t size) {
    char text[32];
    // ctime_r needs at least 26 bytes and returns null for a time it cannot convert, which becomes
    // an empty text.
    if (!ctime_r(&time, text)) {
        if (size)
            buffer[0] = '\0';
        return;
    }
    if (char* end = std::strchr(text, '\n'))
        *end = '\0';
    std::snprintf(buffer, size, "%s", text);
}

char const* chew_whitespace(char const* text) {
    while (text && *text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

char* allocate_env(char const* name, char const* value) {
    // The 2 is for '=' and the closing NUL.
    std::size_t const n = std::strlen(name) + std::strlen(value) + 2;
    char* text = new char[n];
    std::snprintf(text, n, "%s=%s", name, value);
    return text;
}

long uptime(std::time_t start) { return static_cast<long>(std::time(nullptr) - start); }

}  // namespace qv::zel::web
