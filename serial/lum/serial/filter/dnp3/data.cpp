/*
 * Reads a and b from the record over their defaults and writes both back in finalise. update sets
 * the defaults first, so a key missing from the record does not keep its earlier value.
 */
#include "lum/serial/filter/dnp3/data.h"

#include "lum/serial/record_values.h"

namespace lum::serial::filter::dnp3 {

namespace {

constexpr char const* record_prefix = "ss-dnp-framer-";

}  // namespace

data::data(configs::agent& agent, std::string const& port_name)
    : record(agent, record_prefix + port_name, "") {}

void data::update() {
    a = 0;
    b = default_b;
    for_each_setting(record, [this](char key, char const* value) {
        if (key == 'a')
            a = record_int(value);
        else if (key == 'b')
            b = record_int(value);
    });
}

void data::finalise() { record.formatted_set("a=%d;b=%d", a, b); }

}  // namespace lum::serial::filter::dnp3
