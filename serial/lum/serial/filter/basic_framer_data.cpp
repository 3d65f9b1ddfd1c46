/*
 * Loads, limits and stores the framer's settings. update() and finalise() both end in
 * apply_rules(), which derives the running values, while clamp() is called separately by the
 * framer, which knows the pool's largest buffer.
 */
#include "lum/serial/filter/basic_framer_data.h"

#include <algorithm>
#include <climits>

#include "lum/serial/record_values.h"

namespace lum::serial::filter {

namespace {

constexpr char const* record_prefix = "ss-basic-framer-";

}  // namespace

basic_framer_data::basic_framer_data(configs::agent& agent, std::string const& port_name)
    : record(agent, record_prefix + port_name, "") {}

void basic_framer_data::update() {
    max_packet = send_size = timeout_ms = trailer = debug = 0;
    match_mode = match_off;
    first_end = second_end = no_character;
    for_each_setting(record, [this](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'p': max_packet = v; break;
        case 's': send_size = v; break;
        case 'u': timeout_ms = v; break;
        case 't':
            // 21474836 is the largest value that still multiplies by 100 within an int; above it
            // the time-out becomes INT_MAX. finalise() writes the result under `u`, so t=5 is
            // stored as u=500.
            if (v >= 0)
                timeout_ms = v > INT_MAX / tenth_ms ? INT_MAX : v * tenth_ms;
            break;
        case 'o': match_mode = v; break;
        case 'a': first_end = v; break;
        case 'b': second_end = v; break;
        case 'w': trailer = v; break;
        case 'd': debug = v != 0; break;
        default: break;
        }
    });
    apply_rules();
}

void basic_framer_data::finalise() {
    // The record is written before the rules run: a time-out of 5 is stored as 5 but runs as 0.
    record.formatted_set("p=%d;s=%d;u=%d;a=%d;b=%d;o=%d;w=%d;d=%d", max_packet, send_size,
                         timeout_ms, first_end, second_end, match_mode, trailer, debug);
    apply_rules();
}

void basic_framer_data::clamp(int largest) {
    if (largest > 0)
        max_packet = std::min(max_packet, largest);
    // This uses the maximum just limited: 4096 and 2000 with a largest buffer of 1024 both become
    // 1024.
    send_size = std::min(send_size, max_packet);
}

void basic_framer_data::apply_rules() {
    if (timeout_ms > 0 && timeout_ms < shortest_timeout_ms)
        timeout_ms = 0;
    // A second end character without the first counts as none for sequence matching; match_any
    // still tests it.
    if (first_end == no_character)
        end_characters = 0;
    else
        end_characters = second_end == no_character ? 1 : 2;
}

}  // namespace lum::serial::filter
