#include "lum/serial/record_values.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>

namespace lum::serial {

int record_int(char const* text) {
    long const v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int record_port(char const* text) {
    tcpip::address port_only;
    port_only.set_port(text);
    return port_only.get_host_port();
}

tcpip::address dotted_listen_address(std::string const& text, int port) {
    std::string const host = text.substr(0, text.find(':'));
    in_addr dotted;
    tcpip::address listen;
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        listen.set_address(host.c_str());
    listen.set_port(port);
    return listen;
}

}  // namespace lum::serial
