/*
 * Checks an Ethernet address in one pass, gathering six octets aside and writing the canonical
 * spelling back only once the whole text has been accepted.
 */
#include "qv/zel/services/validate_mac_address.h"

#include <cstdio>

#include "lum/hex_digit.h"

namespace qv::zel::services {

namespace {

constexpr int fields = 6;
constexpr int most_digits = 2;
constexpr int bits_per_digit = 4;
constexpr std::size_t canonical_size = 17;   // "xx:" five times and "xx"

}  // namespace

bool validate_mac_address(std::string& text) {
    unsigned char octets[fields] = {};
    std::size_t at = 0;
    for (int field = 0; field < fields; ++field) {
        if (field > 0) {
            if (at >= text.size() || text[at] != ':')
                return false;
            ++at;
        }
        int digits = 0;
        unsigned value = 0;
        // Stops after two digits, so a third one meets the next field's colon check, or the end
        // check, and is refused.
        while (at < text.size() && digits < most_digits) {
            int const d = lum::hex_digit_value(text[at]);
            if (d < 0)
                break;
            // For "1a" the value goes from 1 to 1 << 4 | 10 = 26; a lone "a" gives 10 and is
            // written back as "0a".
            value = value << bits_per_digit | static_cast<unsigned>(d);
            ++digits;
            ++at;
        }
        if (digits == 0)
            return false;
        octets[field] = static_cast<unsigned char>(value);
    }
    // Refuses anything left over, such as a seventh field.
    if (at != text.size())
        return false;
    char canonical[canonical_size + 1];
    std::snprintf(canonical, sizeof canonical, "%02x:%02x:%02x:%02x:%02x:%02x", octets[0],
                  octets[1], octets[2], octets[3], octets[4], octets[5]);
    text = canonical;
    return true;
}

}  // namespace qv::zel::services
