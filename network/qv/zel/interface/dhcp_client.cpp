// The DHCP client's side of a link: its up script and what it learned.
#include <string>

#include "qv/zel/interface/dhcp_info.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/interface/files.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::interface {

namespace {

constexpr mode_t script_mode = 0700;

}  // namespace

// The script ties the DHCP client to evaluation: for device eth0 it is /tmp/dhcp-up.eth0 and
// creates /tmp/ifev.eth0, the marker evaluate_interface removes and turns into EVENT_EXTERNAL.
void manager::build_dhcp_up_script(data* entry) {
    std::string const path = std::string(files::dhcp_up_script) + entry->device_name;
    std::string const marker = std::string(files::marker) + "." + entry->device_name;
    write_text(path.c_str(),
               "#!/bin/sh\n"
               "echo 1 > " + marker + "\n"
               "sh " + files::ip_up + "\n",
               script_mode);
}

void manager::extract_dhcp_info(data& entry, unsigned long& events) {
    std::string const path = std::string(files::dhcp_client_files) + entry.device_name + ".info";
    std::string text;
    if (!read_text(path.c_str(), text))
        return;
    dhcp_info info;
    // Seeded from the entry because all four values are copied back below: a line the file lacks
    // must leave the entry's value as it was.
    info.dns[0] = entry.dns_servers[0];
    info.dns[1] = entry.dns_servers[1];
    info.domain = entry.domain;
    info.gateway = entry.live_gateway;
    read_dhcp_info(std::move(text), info);
    entry.dns_servers[0] = info.dns[0];
    entry.dns_servers[1] = info.dns[1];
    entry.domain = info.domain;
    entry.live_gateway = info.gateway;
    // This only sets a flag. When check() drives the evaluation, it sees the flag after its loop
    // and rebuilds the resolver file in the same pass.
    if (info.names_read)
        dns_event();
    if (info.gateway_read)
        events |= EVENT_GATEWAY;
}

}  // namespace qv::zel::interface
