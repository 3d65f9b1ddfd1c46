// The network settings store: interface address, DHCP switch, host and
// domain name, default gateway and name servers in the system's settings
// files, and up to five static route rules in configuration elements.
//
// Files: "/etc/rc.conf" (sourced by the boot scripts), "/etc/resolv.conf",
// "/etc/ifconfig.<interface>", "/etc/dhclient.conf".  Every file is
// replaced whole: written to "<file>.new" beside it, synced, renamed over
// it, so a reader sees the old or the new content.  No operation throws
// or prints; results are booleans.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"

namespace lum::tcpip {

struct ip_config {
    std::string name;   // interface name
    int mode = 0;       // 0 static; 1 or 2 DHCP (2 is what is reported)
    lum::tcpip::address address;
    lum::tcpip::address netmask;
};

struct route_config {
    int type = 0;   // 0 host route, else network route
    address destination;
    address netmask;
    address gateway;
};

// Whether an address holds a usable value (its validity flag).
bool address_valid(address const& a);

// The process-wide line buffer of read_line (512 bytes, made by the store)
// and its end-of-file flag.
extern char* buffer;
extern int eof;

// The next line of a file through the shared buffer: 1 and `line` set
// (pieces of at most 511 bytes; empty lines skipped), 0 at the end, < 0 on
// a read error.  Set `line` to null before the first call on a file.
int read_line(int fd, char** line);

class net_config {
public:
    static constexpr int route_slots = 5;
    static constexpr int max_domain = 49;     // characters
    static constexpr int max_hostname = 51;   // characters

    explicit net_config(lum::configs::agent& agent);
    ~net_config();
    net_config(net_config const&) = delete;
    net_config& operator=(net_config const&) = delete;

    void init();
    void platform_constructor();
    void platform_destructor();
    void platform_init() {}
    bool exec_route_config() { return true; }

    static bool get_timezones(std::list<char const*>& names);

    bool get_route_config(std::list<route_config*>& rules);
    bool set_route_config(route_config& rule);
    bool del_route_config(int n);
    static void route_config_cleanup(std::list<route_config*>& rules);

    bool get_iface_config(ip_config& c);
    bool set_iface_config(ip_config& c);

    bool get_domain(char* out, int size);
    bool get_hostname(char* out, int size);
    // Names go into a file the boot scripts source: a name with a
    // character that could end its quotes or run a command (" $ ` \ or a
    // control character), or longer than its limit, is refused.
    bool set_domain(char const* domain);
    bool set_hostname(char const* hostname);

    bool get_default_gateway(address& gateway);
    bool set_default_gateway(address& gateway);

    bool get_dns_servers(std::list<address*>& servers);
    bool set_dns_servers(std::list<address*>& servers);
    static void dns_cleanup(std::list<address*>& servers);

    // A name the kernel would take for an interface (1 to 15 characters,
    // no '/', ':' or blank, not "." or ".."), so it is safe in a path.
    static bool valid_interface_name(std::string const& name);

private:
    lum::configs::agent& agent_;
    std::unique_ptr<lum::configs::element> routes_[route_slots];
    lum::os::mutex mutex_;
};

}  // namespace lum::tcpip
