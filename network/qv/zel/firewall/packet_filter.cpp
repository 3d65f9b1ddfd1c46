/*
 * Turns a stored record of one-letter keys into the remote-management settings of one interface or
 * class, and back. A packet_filter starts from defaults, with the policy of its class where it
 * stands for one; update() lays the keys found in the record over the current settings, and
 * finalise() writes the whole set out again. Reading holds odd numbers to a fixed range but leaves
 * bad ports in place; normalise_ports() is the separate step that replaces them. The constructor,
 * that step and the rule builder index the service table by remote_services.
 */
#include "qv/zel/firewall/packet_filter.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/zel/interface/types.h"

namespace qv::zel::firewall {

namespace {

constexpr int decimal = 10;
constexpr int lowest_port = 1;
constexpr int highest_port = 65535;
// One past the last port, so that too large a number still fails the range test in
// normalise_ports() instead of passing for a real port.
constexpr int outside_ports = highest_port + 1;

// Ports are read unsigned; anything above the port range stays outside it.
int read_port(std::string const& text) {
    // strtoul wraps a minus sign round, so "-1" becomes a huge number and ends as 65536, while
    // text without digits gives 0; both lie outside 1..65535. Comparing before the cast keeps
    // 4294967376 from being cut down to port 80.
    unsigned long const n = std::strtoul(text.c_str(), nullptr, decimal);
    return n > static_cast<unsigned long>(highest_port) ? outside_ports : static_cast<int>(n);
}

// The default policy is written with "%d": a value above INT32_MAX comes
// back negative and is taken as the same 32 bits.  Text outside both
// ranges is held to their ends.
std::uint32_t read_unsigned(std::string const& text) {
    // The wider type holds both accepted ranges, so "4294967295" and "-1" give the same 32 bits.
    long long const n = std::strtoll(text.c_str(), nullptr, decimal);
    if (n > static_cast<long long>(UINT32_MAX))
        return UINT32_MAX;
    if (n < static_cast<long long>(INT32_MIN))
        return static_cast<std::uint32_t>(INT32_MIN);
    return static_cast<std::uint32_t>(n);
}

std::string key_of(bool by_class, int interface_id, int cls) {
    return by_class ? "pkt-filter-cls-" + std::to_string(cls)
                    : "pkt-filter-" + std::to_string(interface_id);
}

}  // namespace

// Indexed by remote_services, so the rows must stay in the order of that enum.
std::array<remote_service_kind, REMOTE_SERVICE_COUNT> const remote_service_kinds = {{
    {6, 80},     // web
    {6, 443},    // secure web
    {6, 23},     // telnet
    {6, 22},     // SSH
    {17, 161},   // SNMP
}};

// Ports start as the standard ones, so a record without a port key still leaves a usable port.
filter_settings::filter_settings() {
    for (int s = 0; s < REMOTE_SERVICE_COUNT; ++s)
        services[s].port = remote_service_kinds[s].standard_port;
}

bool filter_settings::normalise_ports() {
    bool changed = false;
    for (int s = 0; s < REMOTE_SERVICE_COUNT; ++s) {
        int& port = services[s].port;
        if (port < lowest_port || port > highest_port) {
            port = remote_service_kinds[s].standard_port;
            changed = true;
        }
    }
    return changed;
}

std::uint32_t class_default_policy(int cls) {
    auto const c = static_cast<interface::interface_class>(cls);
    return c == interface::interface_class::vpn || c == interface::interface_class::serial_ppp ? 0
                                                                                               : 1;
}

// A key given twice takes its last value, and an unknown key is passed over.
void read_filter_settings(std::vector<setting> const& settings, filter_settings& out) {
    for (auto const& s : settings) {
        switch (s.key) {
        case 'z': out.default_policy = read_unsigned(s.value); break;
        case 'b': out.syn_flood_limit = read_flag(s.value); break;
        case 'c': out.tcp_flag_check = read_flag(s.value); break;
        case 'd': out.echo_limit = read_flag(s.value); break;
        case 'e': out.icmp_type_check = read_flag(s.value); break;
        case 'f': out.services[WEB].enabled = read_flag(s.value); break;
        case 'a': out.services[WEB].port = read_port(s.value); break;
        case 'w': out.services[SECURE_WEB].enabled = read_flag(s.value); break;
        case 'h': out.services[SECURE_WEB].port = read_port(s.value); break;
        case 'g': out.services[TELNET].enabled = read_flag(s.value); break;
        case 'j': out.services[TELNET].port = read_port(s.value); break;
        case 'm': out.services[SSH].enabled = read_flag(s.value); break;
        case 'n': out.services[SSH].port = read_port(s.value); break;
        case 'i': out.ping = read_flag(s.value); break;
        case 's': out.services[SNMP].enabled = read_flag(s.value); break;
        case 'k': out.services[SNMP].port = read_port(s.value); break;
        default: break;   // l, o, p, q, r, t, u, v, x, y and the rest
        }
    }
}

packet_filter::packet_filter(lum::configs::agent& agent, bool by_class, int interface_id, int cls)
    : by_class(by_class),
      interface_id(interface_id),
      cls(cls),
      record(agent, key_of(by_class, interface_id, cls), std::string()) {
    if (by_class)
        settings.default_policy = class_default_policy(cls);
}

packet_filter::~packet_filter() = default;

// Keys missing from the record keep what the previous update() left, not the defaults.
void packet_filter::update() { read_filter_settings(read_settings(record.peek()), settings); }

void packet_filter::finalise() {
    auto const& s = settings;
    auto flag = [](bool b) { return b ? 1 : 0; };
    // The arguments follow the format by position, so a new key has to be added to both and to
    // read_filter_settings(). A policy of 4294967295 is written as -1, which read_unsigned() turns
    // back.
    record.formatted_set("z=%d;b=%d;c=%d;d=%d;e=%d;f=%d;a=%d;w=%d;h=%d;g=%d;j=%d;m=%d;n=%d;i=%d;s=%d;k=%d",
                         static_cast<int>(s.default_policy), flag(s.syn_flood_limit),
                         flag(s.tcp_flag_check), flag(s.echo_limit), flag(s.icmp_type_check),
                         flag(s.services[WEB].enabled), s.services[WEB].port,
                         flag(s.services[SECURE_WEB].enabled), s.services[SECURE_WEB].port,
                         flag(s.services[TELNET].enabled), s.services[TELNET].port,
                         flag(s.services[SSH].enabled), s.services[SSH].port, flag(s.ping),
                         flag(s.services[SNMP].enabled), s.services[SNMP].port);
}

}  // namespace qv::zel::firewall
