/*
 * Reads the shared settings from two records and a long text into fields and writes them back. A
 * letter missing from a record leaves its field as it was, so the defaults hold for an empty
 * record.
 */
#include "qv/zel/gpio/data.h"

#include "qv/zel/settings.h"

namespace qv::zel::gpio {

data::data(lum::configs::agent& a)
    : agent(a),
      general(a, "gpio-general", ""),
      general_email(a, "gpio-general-email", ""),
      email_string(a, "gpio-general-email-") {}

void data::update(bool second_pass) {
    {
        char* value = nullptr;
        char* next = nullptr;
        // "p" runs to the end of the record: the text may hold ';'
        while (char letter = lum::configs::tokenise_element(general, ';', value, next, 'p')) {
            switch (letter) {
            case 'l': sms_content = settings::unsigned_number(value); break;
            case 'm': sms_host_name = settings::number(value) != 0; break;
            case 'n': sms_include_string = settings::number(value) != 0; break;
            case 'p': sms_string = value; break;
            default: break;   // 'o' and the rest
            }
        }
    }
    settings::each(general_email, [this](char letter, char const* v) {
        if (letter == 'n')
            email_include_string = settings::number(v) != 0;
    });
    email_string.update(second_pass);
}

void data::finalise() {
    // p has to come last because update reads it to the end of the record: "p=door;open" gives
    // back "door;open", and a setting placed after it would be taken as text.
    general.formatted_set("l=%u;m=%d;n=%d;p=%s", sms_content, sms_host_name ? 1 : 0,
                          sms_include_string ? 1 : 0, sms_string.c_str());
    email_string.finalise();
    general_email.formatted_set("n=%d;", email_include_string ? 1 : 0);
}

void data::import() { email_string.import(); }

}  // namespace qv::zel::gpio
