#include "lum/serial/modbus/data.h"

#include "lum/serial/dotted_address.h"
#include "lum/serial/record_values.h"

namespace lum::serial::modbus {

namespace {

constexpr char const* record_prefix = "serser-modbus-net-";
constexpr char const* any_address = "0.0.0.0";

}  // namespace

data::data(configs::agent& agent, std::string const& port_name)
    : listen(dotted_address(any_address, default_port)),
      record(agent, record_prefix + port_name, "") {}

void data::update() {
    accept_new = true;
    idle_s = default_idle_s;
    nodelay = false;
    std::string listen_text = any_address;
    int listen_port = default_port;
    for_each_setting(record, [&](char key, char const* value) {
        switch (key) {
        case 'l': listen_text = value; break;
        case 'm': {
            tcpip::address port_only;
            port_only.set_port(value);
            listen_port = port_only.get_host_port();
            break;
        }
        case 'n': accept_new = record_int(value) != 0; break;
        case 'k': idle_s = record_int(value); break;
        case 'p': nodelay = record_int(value) != 0; break;
        default: break;
        }
    });
    listen = dotted_address(listen_text, listen_port);
    if (!listen.is_valid())
        listen = dotted_address(any_address, listen_port);
}

void data::finalise() {
    record.formatted_set("l=%s;m=%d;n=%d;k=%d;p=%d", listen.get_address_str().c_str(),
                         listen.get_host_port(), accept_new, idle_s, nodelay);
}

}  // namespace lum::serial::modbus
