/*
 * Loads and saves a port's function number through its config record.
 */
#include "lum/serial/port_config.h"

#include "lum/serial/record_values.h"

namespace lum::serial {

namespace {

constexpr char const* record_prefix = "ss-port-config-";

}  // namespace

port_config::port_config(configs::agent& agent, std::string const& port_name,
                         buffers::pool& buffers)
    : name(port_name), record(agent, record_prefix + port_name, ""), pool(buffers) {}

void port_config::update() {
    // Collected locally and stored once after the loop, so other threads see the old or the new
    // number, never a passing 0.
    int function = 0;
    for_each_setting(record, [&function](char key, char const* value) {
        if (key == 'f')
            function = record_int(value);
    });
    configured_function = function;
}

void port_config::finalise() { record.formatted_set("f=%d", configured_function.load()); }

}  // namespace lum::serial
