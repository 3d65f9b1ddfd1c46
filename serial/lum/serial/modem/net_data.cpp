/*
 * Turns one configuration record into the network settings and back. Reading puts the stored
 * settings to their defaults, lets the keys found in the record override them, and builds the
 * addresses last; writing formats the same keys into one string. An owned phone book is read and
 * written along with the record, while a borrowed one is left to its owner.
 */
#include "lum/serial/modem/net_data.h"

#include "lum/serial/dotted_address.h"
#include "lum/serial/record_values.h"

namespace lum::serial::modem {

net_data::net_data(configs::agent& agent, std::string const& port_name, int default_port)
    : record(agent, record_prefix + port_name, ""), default_port_(default_port) {
    listen.set_port(default_port);
    connect.SetPort(static_cast<unsigned short>(default_port));
}

void net_data::update() {
    dial_mode = dial_fixed;
    can_listen = true;
    use_loopback = signal_on_answer = nodelay = false;
    keepalive = 0;
    alternate_separator = 0;
    // Host and port come under separate keys in whatever order the record has them, so they are
    // collected here and joined after the loop.
    std::string listen_text;
    int listen_port = default_port_;
    std::string connect_host;
    unsigned short connect_port = static_cast<unsigned short>(default_port_);
    for_each_setting(record, [&](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'd': dial_mode = v; break;
        case 'l': listen_text = value; break;
        case 'm': listen_port = record_port(value); break;
        case 'q': use_loopback = v != 0; break;
        case 'n': can_listen = v != 0; break;
        case 'c': connect_host = value; break;
        case 'f': connect_port = static_cast<unsigned short>(v); break;
        case 's': signal_on_answer = v != 0; break;
        case 'k': keepalive = v; break;
        case 'p': nodelay = v != 0; break;
        case 'a': alternate_separator = v; break;
        default: break;
        }
    });
    listen = dotted_address(listen_text, listen_port);
    connect.SetHost(connect_host);
    connect.SetPort(connect_port);
    if (own_book && book)
        book->update();
}

void net_data::finalise() {
    // With no valid listen address the l key still gets a value; the port goes under m either way.
    std::string const listen_text = listen.is_valid() ? listen.get_address_str() : "0.0.0.0";
    record.formatted_set("d=%d;l=%s;m=%d;q=%d;n=%d;c=%s;f=%d;s=%d;k=%d;p=%d;a=%d", dial_mode,
                         listen_text.c_str(), listen.get_host_port(), use_loopback, can_listen,
                         connect.GetHost().c_str(), connect.GetPort(), signal_on_answer, keepalive,
                         nodelay, alternate_separator);
    // The book's entries are named after this record's key.
    if (own_book && book)
        book->finalise(record.key());
}

}  // namespace lum::serial::modem
