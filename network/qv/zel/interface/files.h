// The files, sockets and tools of the interface registry.
#pragma once

namespace qv::zel::interface::files {

inline constexpr char const* event_socket = "/tmp/ifaceev";
// "/tmp/ifev.<device>": the link's marker of an outside event.
inline constexpr char const* marker = "/tmp/ifev";
inline constexpr char const* dhcp_up_script = "/tmp/dhcp-up.";     // + device
inline constexpr char const* dhcp_client_files = "/etc/config/dhcpcd-";  // + device + ".info"/".cache"
inline constexpr char const* dhcp_client_pid = "/var/run/dhcpcd-";  // + device + ".pid"
inline constexpr char const* resolver = "/etc/config/resolv.conf";
inline constexpr char const* dnsmasq_pid = "/var/run/dnsmasq.pid";
inline constexpr char const* ip_up = "/etc/ip-up";

}  // namespace qv::zel::interface::files

namespace qv::zel::interface::tools {

inline constexpr char const* ifconfig = "/sbin/ifconfig";
inline constexpr char const* ip_addr = "/bin/ip addr";
inline constexpr char const* route = "route";
inline constexpr char const* dhcp_client = "/bin/dhcpcd";

}  // namespace qv::zel::interface::tools
