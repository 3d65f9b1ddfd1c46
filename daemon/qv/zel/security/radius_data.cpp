/*
 * Turns the stored RADIUS settings into a radius_data and back, one letter for each setting.
 * Parsing fills a fresh object that replaces the old one only at the end, so a setting missing
 * from the value falls back to its default.
 */
#include "qv/zel/security/radius_data.h"

#include <cstdlib>

#include "qv/zel/settings.h"

namespace qv::zel::security {

void radius_data::update(lum::configs::element& e) {
    radius_data read;
    char* value = nullptr;
    char* next = nullptr;
    while (char letter = lum::configs::tokenise_element(e, ';', value, next, 'c')) {
        switch (letter) {
            case 'e':
                read.enabled = settings::number(value) != 0;
                break;
            case 's':
                read.server = value;
                break;
            case 'p':
                read.port = settings::number(value);
                break;
            case 'g': {
                long const g = std::strtol(value, nullptr, 10);
                // Checked as a long, before the cast could turn a negative or oversized number
                // into a valid group; g=300 gives 200.
                read.default_group = valid_group(g) ? static_cast<unsigned>(g) : guest_group;
                break;
            }
            case 'c':
                read.secret = value;
                break;
            default:
                break;
        }
    }
    *this = std::move(read);
}

void radius_data::finalise(lum::configs::element& e) const {
    e.formatted_set("e=%d;s=%s;p=%d;g=%u;c=%s", enabled ? 1 : 0, server.c_str(), port,
                    default_group, secret.c_str());
}

}  // namespace qv::zel::security
