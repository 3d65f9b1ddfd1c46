/*
 * Turns record text into numeric addresses and ports without a name lookup; listen_address()
 * builds on dotted_address() and falls back to any address.
 */
#include "lum/serial/dotted_address.h"

#include <arpa/inet.h>

namespace lum::serial {

namespace {

constexpr char const* any_address = "0.0.0.0";

}  // namespace

tcpip::address dotted_address(std::string const& text, int port) {
    // Without a ':' find() gives npos and the whole text is taken. A port inside the text is
    // ignored in favour of `port`.
    std::string const host = text.substr(0, text.find(':'));
    in_addr dotted;
    tcpip::address a;
    // inet_pton returns 1 only for a full dotted address, so names leave `a` without a host.
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        a.set_address(host.c_str());
    a.set_port(port);
    return a;
}

tcpip::address listen_address(std::string const& text, int port) {
    tcpip::address a = dotted_address(text, port);
    return a.is_valid() ? a : dotted_address(any_address, port);
}

int record_port(char const* text) {
    tcpip::address port_only;
    port_only.set_port(text);
    return port_only.get_host_port();
}

}  // namespace lum::serial
