// The resolver file dnsmasq reads: the daemon-wide name servers and
// domain first, then those learned by the links that are up and use them.
#include <signal.h>

#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/interface/files.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/root_services.h"

namespace qv::zel::interface {

namespace {

constexpr mode_t resolver_mode = 0744;

// Takes an empty domain as not set and writes no line for it.
void add_domain(std::string& text, std::string const& domain) {
    if (!domain.empty())
        text += "search " + domain + "\n";
}

// An unset or all-zero server adds nothing, so both slots can be passed in unchecked.
void add_server(std::string& text, lum::tcpip::address const& server) {
    if (server.is_valid_and_nonzero())
        text += "nameserver " + server.get_address_str() + "\n";
}

}  // namespace

void manager::build_dns_servers() {
    std::string text;
    datastore const& settings = arena_.root.get_datastore();
    add_domain(text, settings.domain_name);
    add_server(text, settings.name_server_1);
    add_server(text, settings.name_server_2);
    {
        // Held for this block alone: the entries are read under the lock, while the file write and
        // the signal below run after this guard has let go.
        lum::os::mutex_guard g(lock_);
        for (auto const& [id, e] : registry_) {
            if (e->state != UP || !e->use_dns)
                continue;
            add_domain(text, e->domain);
            add_server(text, e->dns_servers[0]);
            add_server(text, e->dns_servers[1]);
        }
    }

    // After a failed write dnsmasq is not signalled.
    if (!write_text(files::resolver, text, resolver_mode))
        return;
    // The test also keeps a 0 from reaching kill, where it would signal this process's whole
    // group.
    if (int pid = check_process_by_pid_file(files::dnsmasq_pid))
        ::kill(pid, SIGHUP);
}

}  // namespace qv::zel::interface
