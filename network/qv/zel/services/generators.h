// The texts the LAN services supervisor writes and reads: dhcpd.conf, the
// generated ripd.conf, the substitution of "$name" in the routing daemons'
// files, inadyn's options file and the rows of the leases table.  Pure:
// the supervisor gives them what they need of the registry.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "lum/tcpip/address.h"
#include "qv/zel/services/records.h"

namespace qv::zel::services {

// One static lease as dhcpd.conf gets it (its position in the list).
struct fixed_host {
    int position;
    std::string mac;
    lum::tcpip::address address;
};

// The range check and the lease-time corrections; false when the range
// is missing, zero or outside the LAN's subnet.
bool validate_dhcpd_settings(dhcpd_data& settings, lum::tcpip::address const& lan_address,
                             lum::tcpip::address const& lan_netmask);

// dhcpd.conf for the LAN address and netmask and the domain; only hosts
// whose MAC validates and whose address is valid are written.
std::string dhcpd_conf_text(dhcpd_data const& settings, std::vector<fixed_host> const& hosts,
                            lum::tcpip::address const& lan_address,
                            lum::tcpip::address const& lan_netmask, std::string const& domain);

// A text as one of dhcpd's quoted strings: `"` and `\` escaped.
std::string dhcpd_quoted(std::string const& text);

// The generated ripd.conf for the devices of the RIP interfaces (the up
// entries of the chosen classes, in the registry's order).
std::string ripd_conf_text(zebra_data const& settings, std::vector<std::string> const& devices);

// The interface classes RIP may use, in order (serial PPP never).
extern int const interested_classes[];

// One line with every "$name" replaced by lookup(NAME): the name upper
// case, made of letters, digits, "-" and "_".  lookup answers the device
// name, or the name itself when nothing matches.
std::string substitute_line(std::string const& line,
                            std::function<std::string(std::string const&)> const& lookup);

// inadyn reads its account from this file (root's only), never from its
// command line, where every process could read the password.
inline constexpr char const* inadyn_options_file = "/var/run/inadyn.conf";
// The command that starts inadyn on that file.
std::string inadyn_command();
// The file's text: one option per line, each value one word of the file's
// syntax (blanks, '#' and '\\' escaped with '\\'), an empty value left
// out with its option.  Empty for a provider beyond 3 (reported) or a
// value with a control character, which the syntax cannot carry (why, in
// refusal, for the caller to log).
std::string inadyn_options(dyndns_data const& settings, std::string* refusal = nullptr);
// A value as one word of inadyn's options file.
std::string inadyn_word(std::string const& value);
// The identifiers of providers 1 to 3 in inadyn's vocabulary.
char const* inadyn_system(int provider);

struct dhcp_lease {
    void clear();
    lum::tcpip::address address;
    std::string mac;
    std::string host;
    std::time_t starts = 0;
    std::time_t ends = 0;
    bool active = true;
};

// The current leases of a dhcpd leases file: one row per address (the one
// that ends later), free ones left out.  Times are read as UTC.
std::vector<dhcp_lease> read_dhcp_leases(std::string const& text);
// The table's rows, every cell's text HTML-escaped; the end time local.
std::string lease_rows(std::vector<dhcp_lease> const& leases, char const* attributes);
std::string html_escaped(std::string const& text);

// tokenise: every maximal run of characters not among the delimiters.
void tokenise(std::string const& text, std::vector<std::string>& out, char const* delimiters);

}  // namespace qv::zel::services
