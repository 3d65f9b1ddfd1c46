#include "qv/zel/interface/dhcp_info.h"

#include <arpa/inet.h>

#include <string_view>

#include "qv/zel/read_line.h"

namespace qv::zel::interface {

namespace {

constexpr std::string_view dns_tag = "DNS=";
constexpr std::string_view domain_tag = "DOMAIN=";
constexpr std::string_view gateway_tag = "GATEWAY=";

bool starts_with(std::string_view text, std::string_view tag) {
    return text.substr(0, tag.size()) == tag;
}

// A dotted quad, blanks around it allowed.  The file is the DHCP client's,
// whose servers send addresses, never names: a name would be looked up
// from the monitor thread.
void take_address(std::string_view text, lum::tcpip::address& out) {
    out.invalidate();
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::string const quad(text);
    in_addr a;
    if (::inet_pton(AF_INET, quad.c_str(), &a) == 1)
        out.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
}

// The text up to the first blank, comma or end; `comma` tells which.
std::string_view up_to_separator(std::string_view text, bool& comma) {
    auto const end = text.find_first_of(" \t,");
    comma = end != std::string_view::npos && text[end] == ',';
    return text.substr(0, end);
}

}  // namespace

void read_dhcp_info_line(std::string const& line, dhcp_info& info) {
    std::string_view const text(line);
    if (starts_with(text, dns_tag)) {
        bool comma = false;
        std::string_view rest = text.substr(dns_tag.size());
        std::string_view const first = up_to_separator(rest, comma);
        take_address(first, info.dns[0]);
        if (comma) {
            rest = rest.substr(first.size() + 1);
            take_address(up_to_separator(rest, comma), info.dns[1]);
        }
        info.names_read = true;
    } else if (starts_with(text, domain_tag)) {
        info.domain = std::string(text.substr(domain_tag.size()));
        info.names_read = true;
    } else if (starts_with(text, gateway_tag)) {
        take_address(text.substr(gateway_tag.size()), info.gateway);
        info.gateway_read = true;
    }
}

void read_dhcp_info(std::string text, dhcp_info& info) {
    std::string line;
    while (read_line(text, line))
        read_dhcp_info_line(line, info);
}

}  // namespace qv::zel::interface
