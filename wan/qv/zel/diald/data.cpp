/*
 * Stores a link's settings as one text of key letters and numbers: update() parses it into the
 * fields and finalise() writes it back, so both must use the same letters. The phone list is left
 * to its own element.
 */
#include "qv/zel/diald/data.h"

#include <cstdlib>

namespace qv::zel::diald {

data::data(lum::configs::agent& agent, std::string const& name)
    : nums(agent, "diald-nums-" + name, ""), record(agent, "diald-" + name, "") {}

void data::update() {
    char* value = nullptr;
    char* next = nullptr;
    // A zero key ends the text. Unknown letters are skipped, and a field whose letter is missing
    // keeps its value.
    while (char const key = lum::configs::tokenise_element(record, ';', value, next)) {
        int const n = static_cast<int>(std::strtoul(value, nullptr, 10));
        switch (key) {
        case 'm': mode = n; break;
        case 'i': idle_minutes = n; break;
        case 'a': max_attempts = n; break;
        case 'g': min_good_connect_minutes = n; break;
        case 'r': redial_time = n; break;
        case 'b': backoff_redial_time = n; break;
        case 't': dialing_timeout = n; break;
        case 'd': debug = n != 0; break;
        default: break;
        }
    }
}

void data::finalise() {
    record.formatted_set("m=%d;i=%d;a=%d;g=%d;r=%d;b=%d;t=%d;d=%d", mode, idle_minutes,
                         max_attempts, min_good_connect_minutes, redial_time,
                         backoff_redial_time, dialing_timeout, debug ? 1 : 0);
}

}  // namespace qv::zel::diald
