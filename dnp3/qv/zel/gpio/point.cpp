/*
 * Turns a point's settings record into fields and back. init binds the record and gives a default
 * label, update reads the letters over the defaults and finalise writes them out again. init must
 * come first, as the other two use the element it sets up.
 */
#include "qv/zel/gpio/point.h"

#include <string>

#include "qv/zel/settings.h"

namespace qv::zel::gpio {

namespace {

bool flag(char const* text) { return settings::number(text) != 0; }

}  // namespace

void point::init(point_types t, lum::configs::agent& agent, int index) {
    type = t;
    std::string const n = std::to_string(index);
    std::string const key = (t == input ? "gpio-input-" : "gpio-output-") + n;
    element.insert(agent, key.c_str(), "");
    label = (t == input ? "Input-" : "Output-") + std::to_string(index + 1);
}

void point::update() {
    settings::each(element, [this](char letter, char const* v) {
        switch (letter) {
        case 'l': label = v; break;
        case 'e': enabled = flag(v); break;
        case 'd': default_state = flag(v); break;
        case 't': snmp_trigger = settings::unsigned_number(v); break;
        case 's': sms_trigger = settings::unsigned_number(v); break;
        case 'x': dnp3_trigger = settings::unsigned_number(v); break;
        case 'y': email_trigger = settings::unsigned_number(v); break;
        default: break;
        }
    });
}

void point::finalise() {
    // The values are loaded first, since an atomic object cannot be passed through a format's
    // argument list.
    element.formatted_set("l=%s;e=%d;d=%d;t=%d;s=%d;x=%d;y=%d", label.c_str(),
                          enabled.load() ? 1 : 0, default_state.load() ? 1 : 0,
                          static_cast<int>(snmp_trigger.load()), static_cast<int>(sms_trigger.load()),
                          static_cast<int>(dnp3_trigger.load()),
                          static_cast<int>(email_trigger.load()));
}

bool valid_label(std::string const& text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are accepted; as negative chars they
    // would be below 0x20 and refused.
    for (unsigned char c : text)
        if (c == ';' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace qv::zel::gpio
