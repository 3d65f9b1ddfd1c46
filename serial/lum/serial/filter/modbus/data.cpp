/*
 * Loads the four settings from the record and writes them back. update starts from the defaults,
 * so a key missing from the record returns to its default.
 */
#include "lum/serial/filter/modbus/data.h"

#include <algorithm>

#include "lum/serial/record_values.h"

namespace lum::serial::filter::modbus {

namespace {

constexpr char const* record_prefix = "ss-modbus-framer-";

}  // namespace

data::data(configs::agent& agent, std::string const& port_name)
    : record(agent, record_prefix + port_name, "") {}

void data::update() {
    framing = rtu;
    response_ms = default_response_ms;
    framing_ms = default_framing_ms;
    retries = default_retries;
    for_each_setting(record, [this](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'm': framing = v; break;
        case 'r': response_ms = v; break;
        case 'f': framing_ms = v; break;
        case 'a': retries = v; break;
        default: break;
        }
    });
}

void data::finalise() {
    // With r=20 and f=5 the record gets r=100 and f=10, and the fields in use rise with it.
    // Framing and retries are written as they stand.
    response_ms = std::max(response_ms, shortest_response_ms);
    framing_ms = std::max(framing_ms, shortest_framing_ms);
    record.formatted_set("m=%d;r=%d;f=%d;a=%d", framing, response_ms, framing_ms, retries);
}

}  // namespace lum::serial::filter::modbus
