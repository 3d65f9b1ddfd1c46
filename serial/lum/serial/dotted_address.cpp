#include "lum/serial/dotted_address.h"

#include <arpa/inet.h>

namespace lum::serial {

tcpip::address dotted_address(std::string const& text, int port) {
    std::string const host = text.substr(0, text.find(':'));
    in_addr dotted;
    tcpip::address a;
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        a.set_address(host.c_str());
    a.set_port(port);
    return a;
}

}  // namespace lum::serial
