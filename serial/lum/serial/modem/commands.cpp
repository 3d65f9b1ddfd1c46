/*
 * Holds the result texts and the stateless parsing aids for custom AT commands. Both parsers add
 * what they used to the caller's position, so calls can be chained along one token.
 */
#include "lum/serial/modem/commands.h"

#include <algorithm>
#include <cstring>

namespace lum::serial::modem {

// Indexed by result_codes, so the order must match that enum.
char const* const verbose_results[result_count] = {
    "OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "UNKNOWN", "NO DIALTONE", "BUSY", "NO ANSWER",
};

void command_context::set_port_name(std::string const& name) {
    std::size_t const n = std::min<std::size_t>(name.size(), name_size - 1);
    std::memcpy(port_name, name.data(), n);
    port_name[n] = 0;
}

bool AtParseNumber(char const* text, int& value, int& position) {
    if (!text || *text < '0' || *text > '9')
        return false;
    long long v = 0;
    int n = 0;
    // Digits past the limit are still counted but no longer added, so v cannot overflow:
    // "99999999999" gives 2147483647 and moves position by 11.
    for (; text[n] >= '0' && text[n] <= '9'; ++n)
        if (v < (1LL << 31))
            v = v * 10 + (text[n] - '0');
    value = v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v);
    position += n;
    return true;
}

// The name itself is not compared; the caller must have matched it. For "+ABC=12" with name length
// 4, position moves by 5, onto the value.
int AtParseCommand(unsigned int name_length, char const* text, unsigned int text_length,
                   int& position) {
    if (text_length < name_length) {
        position += static_cast<int>(text_length);
        return form_short;
    }
    position += static_cast<int>(name_length);
    if (text_length == name_length)
        return form_plain;
    char const next = text[name_length];
    if (next == '?') {
        position += 1;
        return form_read;
    }
    if (next == '=') {
        if (text_length > name_length + 1 && text[name_length + 1] == '?') {
            position += 2;
            return form_test;
        }
        position += 1;
        return form_set;
    }
    position += 1;
    return form_plain;
}

}  // namespace lum::serial::modem
