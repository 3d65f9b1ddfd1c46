/*
 * Turns the pipe's stored text record into typed fields and back. update() resets the fields,
 * walks the one-letter keys, and builds the listen address only once the walk is over; finalise()
 * writes the same keys back. A key added to one of the two must be added to the other, or its
 * value is lost on the next round trip.
 */
#include "lum/serial/raw/net_data.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "lum/serial/record_values.h"

namespace lum::serial::raw {

namespace {

constexpr char const* record_prefix = "serser-raw-net-";

unsigned short port_number(char const* text) {
    return static_cast<unsigned short>(record_int(text));
}

// Where unsigned long is wider than unsigned, a plain cast would keep only the low bits; this pins
// the value instead, so 5000000000 becomes 4294967295.
unsigned record_unsigned(char const* text) {
    unsigned long const v = std::strtoul(text, nullptr, 10);
    return static_cast<unsigned>(std::min<unsigned long>(v, std::numeric_limits<unsigned>::max()));
}

}  // namespace

// The default port is kept as well as applied, because update() needs it again whenever the record
// has no m or f.
net_data::net_data(configs::agent& agent, std::string const& port_name, int default_port)
    : record(agent, record_prefix + port_name, ""), default_port_(default_port) {
    listen.set_port(default_port);
    connect.SetPort(static_cast<unsigned short>(default_port));
}

void net_data::update() {
    // Without this reset a key that has gone from the record would keep its previous value.
    // connected and peer are left alone, so a reload does not disturb the reported state.
    net_type = net_tcp;
    net_direction = direction_listen;
    use_loopback = reply_to_last = nodelay = false;
    accept_new = true;
    connect_retry_s = default_retry_s;
    connect_failures = default_failures;
    keepalive_min = 0;
    std::string listen_text;
    int listen_port = default_port_;
    std::string connect_host;
    unsigned short connect_port = static_cast<unsigned short>(default_port_);
    for_each_setting(record, [&](char key, char const* value) {
        switch (key) {
        case 's': net_type = record_int(value); break;
        case 'd': net_direction = record_int(value); break;
        case 'l': listen_text = value; break;
        case 'm': {
            tcpip::address port_only;
            port_only.set_port(value);
            listen_port = port_only.get_host_port();
            break;
        }
        case 'q': use_loopback = record_int(value) != 0; break;
        case 'r': reply_to_last = record_int(value) != 0; break;
        case 'c': connect_host = value; break;
        case 'f': connect_port = port_number(value); break;
        case 't': connect_retry_s = record_int(value); break;
        case 'b': connect_failures = record_int(value); break;
        case 'n': accept_new = record_int(value) != 0; break;
        case 'k': keepalive_min = record_unsigned(value); break;
        case 'p': nodelay = record_int(value) != 0; break;
        // Unknown keys are skipped here and disappear from the record at the next finalise().
        default: break;
        }
    });
    // a dotted address only: a name would be looked up here, with the
    // loop held; the port after the address, whatever their order
    std::string const host = listen_text.substr(0, listen_text.find(':'));
    in_addr dotted;
    listen = tcpip::address();
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        listen.set_address(host.c_str());
    listen.set_port(listen_port);
    connect.SetHost(connect_host);
    connect.SetPort(connect_port);
    // a stored retry below the floor would stop the retries altogether
    connect_retry_s = std::max(connect_retry_s, shortest_retry_s);
}

void net_data::finalise() {
    // The field may have been edited since update() raised it: a 3 entered there is stored as 10.
    connect_retry_s = std::max(connect_retry_s, shortest_retry_s);
    std::string const listen_text = listen.is_valid() ? listen.get_address_str() : "";
    record.formatted_set("s=%d;d=%d;l=%s;m=%d;q=%d;r=%d;c=%s;f=%d;t=%d;b=%d;n=%d;k=%u;p=%d",
                         net_type, net_direction, listen_text.c_str(), listen.get_host_port(),
                         use_loopback, reply_to_last, connect.GetHost().c_str(),
                         connect.GetPort(), connect_retry_s, connect_failures, accept_new,
                         keepalive_min, nodelay);
}

}  // namespace lum::serial::raw
