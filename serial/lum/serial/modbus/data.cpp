/*
 * Loads the gateway's settings from their record and writes them back. The constructor only names
 * the record and sets defaults; stored values arrive with update().
 */
#include "lum/serial/modbus/data.h"

#include "lum/serial/dotted_address.h"
#include "lum/serial/record_values.h"

namespace lum::serial::modbus {

namespace {

constexpr char const* record_prefix = "serser-modbus-net-";

}  // namespace

data::data(configs::agent& agent, std::string const& port_name)
    : listen(listen_address("", default_port)),
      record(agent, record_prefix + port_name, "") {}

void data::update() {
    // Reset first, so a key gone from the record does not keep its earlier value.
    accept_new = true;
    idle_s = default_idle_s;
    nodelay = false;
    std::string listen_text;
    int listen_port = default_port;
    for_each_setting(record, [&](char key, char const* value) {
        switch (key) {
        case 'l': listen_text = value; break;
        case 'm': listen_port = record_port(value); break;
        case 'n': accept_new = record_int(value) != 0; break;
        case 'k': idle_s = record_int(value); break;
        case 'p': nodelay = record_int(value) != 0; break;
        default: break;
        }
    });
    // Built after the loop because address and port are separate keys that may come in either
    // order.
    listen = listen_address(listen_text, listen_port);
}

void data::finalise() {
    // The flags are written as 0 or 1, so defaults give n=1;k=300;p=0.
    record.formatted_set("l=%s;m=%d;n=%d;k=%d;p=%d", listen.get_address_str().c_str(),
                         listen.get_host_port(), accept_new, idle_s, nodelay);
}

}  // namespace lum::serial::modbus
