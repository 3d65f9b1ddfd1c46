/*
 * Keeps the telnet server's settings in step with one configuration record. update() resets the
 * fields to their defaults and reads the record over them, and finalise() writes them back as one
 * formatted string. Neither touches the reported connection.
 */
#include "lum/serial/telnet/telnet_data.h"

#include <cstdlib>

#include "lum/serial/dotted_address.h"
#include "lum/serial/record_values.h"

namespace lum::serial::telnet {

namespace {

constexpr char const* record_prefix = "serser-telnet-serv-";

}  // namespace

telnet_data::telnet_data(configs::agent& agent, std::string const& port_name, int default_port)
    : listen(listen_address("", default_port)),
      record(agent, record_prefix + port_name, ""),
      default_port_(default_port) {}

void telnet_data::update() {
    accept_new = true;
    keepalive = 0;
    nodelay = false;
    std::string listen_text;
    // Address and port are gathered first and joined after the loop, since the keys may come in
    // any order.
    int listen_port = default_port_;
    for_each_setting(record, [&](char key, char const* value) {
        switch (key) {
        case 'l': listen_text = value; break;
        case 'm': listen_port = record_port(value); break;
        case 'n': accept_new = record_int(value) != 0; break;
        case 't': keepalive = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)); break;
        case 'p': nodelay = record_int(value) != 0; break;
        default: break;
        }
    });
    // Without an 'm' key the port is still the constructor's default.
    listen = listen_address(listen_text, listen_port);
}

void telnet_data::finalise() {
    record.formatted_set("l=%s;m=%d;n=%d;t=%d;p=%d", listen.get_address_str().c_str(),
                         listen.get_host_port(), accept_new, static_cast<int>(keepalive), nodelay);
}

}  // namespace lum::serial::telnet
