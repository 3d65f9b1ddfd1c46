/*
 * Keeps the LAN daemons in line with the settings by polling: interface events and settings
 * changes leave request flags, and check() acts on them for dnsmasq, dhcpd, the routing daemons
 * and inadyn in turn. The checks read settings and flags into locals, mostly under mutex_, and
 * release it before they stop or start a process, since a stop can take seconds and the web pages
 * need the same lock. Configuration files are rebuilt just before a daemon is launched, and for
 * routing also when an interface changes state. Where two locks are needed, mutex_ is the outer
 * one.
 */
#include "qv/zel/services/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/root_services.h"
#include "qv/zel/services/generators.h"

namespace qv::zel::services {

namespace {

constexpr mode_t file_mode = 0700;
// For the inadyn options file, which holds the account's password.
constexpr mode_t secret_file_mode = 0600;
constexpr mode_t directory_mode = 0755;
constexpr char const* dnsmasq = "/bin/dnsmasq";
constexpr char const* dhcpd_program = "/bin/dhcpd";
constexpr char const* inadyn = "/bin/inadyn";
constexpr char const* dhcpd_conf = "/etc/config/dhcpd.conf";
constexpr char const* dhcpd_leases = "/etc/config/dhcpd.leases";
constexpr char const* dyn_errors = "/tmp/dyn-errors";
constexpr char const* working_directory = "/tmp/config";
// The order has to match daemon_index, which indexes the wanted array in check_routing. zebra
// comes first because the protocol daemons connect to it when they start.
constexpr char const* routing_daemons[] = {"zebra", "ripd", "bgpd", "ospfd"};
enum daemon_index { zebra_daemon, ripd_daemon, bgpd_daemon, ospfd_daemon };

// The firewall rules of dynamic routing: BGP, OSPF, RIP.
constexpr int tcp_protocol = 6, bgp_port = 179;
// OSPF runs directly on IP and has no ports, so its rule carries 0 as the port.
constexpr int ospf_protocol = 89, no_port = 0;
constexpr int udp_protocol = 17, rip_port = 520;

std::string pid_file(char const* name) { return std::string("/var/run/") + name + ".pid"; }
std::string source_of(char const* file) { return std::string("/etc/config/") + file; }
std::string working_of(char const* file) { return std::string(working_directory) + "/" + file; }

}  // namespace

// An unreadable file counts as different, which makes build_zebra_config report a change when
// there is no previous copy.
bool file_compare(char const* a, char const* b) {
    std::string ta, tb;
    if (!interface::read_text(a, ta) || !interface::read_text(b, tb))
        return false;
    return ta == tb;
}

void log_errors(char const* name, char const* path) {
    std::string text;
    if (!interface::read_text(path, text))
        return;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        std::cout << "ROUTING: " << name << ": " << text.substr(pos, end - pos) << std::endl;
}

void parse_dhcp_leases_file(std::string& out, char const* attributes) {
    std::string text;
    if (!interface::read_text(dhcpd_leases, text))
        return;
    out += lease_rows(read_dhcp_leases(text), attributes);
}

// The initialisers already look up the LAN interface, so the arena's registry must exist before
// this object, and so must the firewall for the calls in the body.
manager::manager(arena& a)
    : dhcpd(a.config, a.branding), zebra(a.config), dyndns(a.config),
      vrrpd(a, a.interface_registry.find_interface(interface::LAN)), arena_(a),
      control_(std::make_unique<daemon_control>()),
      lan_(a.interface_registry.find_interface(interface::LAN)),
      routing_access_(a.config, "Dynamic routing") {
    a.firewall.register_service_access(&routing_access_);
    routing_access_.add_rule(tcp_protocol, bgp_port);
    routing_access_.add_rule(ospf_protocol, no_port);
    routing_access_.add_rule(udp_protocol, rip_port);
    routing_access_.set_active(true);
}

manager::~manager() = default;

interface::data* manager::find_lan() { return arena_.interface_registry.find_interface(interface::LAN); }

void manager::update(bool second) {
    dhcpd.update(second);
    zebra.update();
    dyndns.update();
    vrrpd.update();
    lum::os::mutex_guard g(mutex_);
    // The registry may hold another LAN entry by now, so lan_ and the pointer vrrpd keeps are
    // refreshed together under the lock.
    lan_ = find_lan();
    vrrpd.set_lan(lan_);
}

void manager::finalise() {
    lum::os::mutex_guard g(mutex_);   // the web pages change the settings
    dhcpd.finalise();
    zebra.finalise();
    dyndns.finalise();
    vrrpd.finalise();
}

void manager::import() { dhcpd.import(); }

// Looks for the full suite's program to decide which routing features exist. Without it BGP, OSPF
// and the user's own files are switched off and RIP is left as set. Returns stat's result: 0 when
// found, -1 otherwise.
int manager::start() {
    struct stat st;
    int const r = ::stat(full_suite_program_.c_str(), &st);
    lum::os::mutex_guard g(mutex_);
    if (r == 0) {
        zebra.full_suite = true;
    } else {
        zebra.ospf_enabled = false;
        zebra.bgp_enabled = false;
        zebra.user_files = false;
    }
    return r;
}

// Apart from the vrrpd check, which runs at once, this only leaves requests for the next check(),
// so the thread reporting the event does not wait for a daemon to stop. One event can raise
// several requests: a state change of the LAN entry asks for a dhcpd restart and a new routing
// configuration.
void manager::interface_event(interface::data& entry, unsigned long events) {
    lum::os::mutex_guard g(mutex_);
    if (entry.id == interface::LAN)
        dhcpd.lan_restart_request = true;
    if (!vrrpd.watched().empty() && entry.display_name == vrrpd.watched())
        vrrpd.Check();
    if (entry.cls == interface::interface_class::local)
        dnsmasq_restart_request = true;
    if (entry.cls == interface::interface_class::wan)
        dyndns.restart_request = true;
    if (events & interface::EVENT_STATE)
        zebra.regenerate_request = true;
}

void manager::check() {
    check_dns_relay();
    check_dhcp_server();
    check_routing();
    check_dynamic_dns();
}

void manager::check_dns_relay() {
    bool kill = false;
    {
        lum::os::mutex_guard g(mutex_);
        // The request is cleared only when the LAN is up, so one made while it is down stays
        // pending until dnsmasq can be restarted usefully.
        if (dnsmasq_restart_request && lan_ && lan_->state == interface::UP) {
            dnsmasq_restart_request = false;
            kill = true;
        }
    }
    if (kill)
        control_->kill(dnsmasq, true, "Util", false);
    // Serves both cases: a daemon that died, and one just killed above, which starts again in the
    // same pass.
    if (!control_->running(dnsmasq))
        control_->run(std::string(dnsmasq) + " &");
}

// With the LAN down or missing the server is stopped and the pass ends there. A restart falls
// through instead: the kill is followed by a running test that fails, and so by a fresh
// configuration and a new start.
void manager::check_dhcp_server() {
    bool stop = false, restart = false, enabled = false;
    std::string device;
    {
        lum::os::mutex_guard g(mutex_);
        enabled = dhcpd.enabled;
        if (!lan_ || lan_->state == interface::DOWN) {
            stop = true;
        } else {
            // A LAN request waits for the UP state, while a settings request is taken in any state
            // but DOWN. With the LAN down neither flag is touched.
            if (dhcpd.lan_restart_request && lan_->state == interface::UP) {
                dhcpd.lan_restart_request = false;
                restart = true;
            }
            if (dhcpd.restart_request.exchange(false))
                restart = true;
        }
        // Copied under the lock, because update() may replace lan_ before the command is put
        // together.
        if (lan_)
            device = lan_->device_name;
    }
    if (stop || restart || !enabled) {
        control_->kill(dhcpd_program, true, "Util", false);
        dhcpd.server_running = false;
        if (stop)
            return;
    }
    if (!enabled)
        return;
    if (control_->running(dhcpd_program)) {
        dhcpd.server_running = true;
        return;
    }
    std::string const command = std::string(dhcpd_program) + " " + device + " &";
    // With settings that do not validate the server stays off, and the next check tries again.
    if (build_dhcpd_config())
        control_->run(command);
}

// Holds mutex_ throughout, since validation corrects the settings in place and the text must be
// made from those same values. The lock of the lease list is taken inside it.
bool manager::build_dhcpd_config() {
    lum::os::mutex_guard g(mutex_);
    if (!lan_ || !validate_dhcpd_settings(dhcpd, lan_->live_address, lan_->live_netmask))
        return false;
    std::vector<fixed_host> hosts;
    {
        lum::os::mutex_guard l(dhcpd.leases.mutex());
        // The index goes along as the host's position, so gaps remain: with entry 1 disabled,
        // entries 0 and 2 are written as fixed0 and fixed2.
        for (int i = 0; i < dhcpd.leases.size(); ++i) {
            dhcpd_static_lease const* lease = dhcpd.leases[i];
            // A lease the user disabled does not apply.
            if (lease && lease->valid && lease->enabled)
                hosts.push_back({i, lease->mac, lease->address});
        }
    }
    std::string const domain = arena_.root.get_datastore().domain_name;
    if (!interface::write_text(dhcpd_conf,
                               dhcpd_conf_text(dhcpd, hosts, lan_->live_address,
                                               lan_->live_netmask, domain),
                               file_mode))
        return false;
    // Reached only once the configuration is on disk; a failed write of it leaves the leases file
    // as it was.
    interface::write_text(dhcpd_leases, "", file_mode);
    return true;
}

// Makes the copy a daemon reads from the file under /etc/config, replacing interface names by
// device names. A source that cannot be read still gives a working file, with no lines in it.
void manager::run_substitutions(char const* file_name) {
    ::mkdir(working_directory, directory_mode);
    std::string source, out;
    if (interface::read_text(source_of(file_name).c_str(), source)) {
        auto lookup = [this](std::string const& name) {
            // A name the registry does not know goes into the file as it is, in the upper case
            // substitute_line gave it.
            interface::data* e = arena_.interface_registry.find_and_update_interface(name.c_str(), true);
            return e ? e->device_name : name;
        };
        std::size_t pos = 0;
        for (std::size_t end; (end = source.find('\n', pos)) != std::string::npos; pos = end + 1)
            out += substitute_line(source.substr(pos, end - pos), lookup) + "\n";
    }
    interface::write_text(working_of(file_name).c_str(), out, file_mode);
}

// Rebuilds one daemon's working file and returns true when its text differs from the previous one,
// so a daemon already running is restarted only for a real change.
bool manager::build_zebra_config(char const* file_name) {
    std::string generated;
    bool generate = false;
    {
        // The settings against the web pages; the registry's lock inside
        // this one, as in interface_event.
        lum::os::mutex_guard g(mutex_);
        // Only ripd.conf is ever generated, and not when the user supplies the files; the others
        // are taken from /etc/config as they are.
        generate = std::string(file_name) == "ripd.conf" && !zebra.user_files;
        if (generate) {
            std::vector<std::string> devices;
            auto& registry = arena_.interface_registry;
            lum::os::mutex_guard r(registry.mutex());
            for (int const* c = interested_classes; *c >= 0; ++c) {
                // One bit per class: a value of 5, binary 101, selects classes 0 and 2.
                if (!(zebra.classes & (1 << *c)))
                    continue;
                auto const cls = static_cast<interface::interface_class>(*c);
                int const n = registry.count_class(cls);
                for (int i = 0; i < n; ++i) {
                    interface::data* e = registry.get_class_member(cls, i);
                    if (e && e->state == interface::UP)
                        devices.push_back(e->device_name);
                }
            }
            generated = ripd_conf_text(zebra, devices);
        }
    }
    if (generate)
        interface::write_text(source_of(file_name).c_str(), generated, file_mode);
    std::string const working = working_of(file_name);
    std::string const previous = working + ".was";
    // The old copy goes first: if there is no working file to rename, a leftover .was from an
    // earlier run would otherwise be compared and could hide the change.
    std::remove(previous.c_str());
    std::rename(working.c_str(), previous.c_str());
    run_substitutions(file_name);
    return !file_compare(previous.c_str(), working.c_str());
}

// The new process writes its pid to the file named by -i, the same one the kill here and the
// running test in check_routing use. With -d the daemon goes to the background, so the command
// returns and its start-up messages can be logged.
void manager::restart_routing_daemon(char const* name) {
    control_->kill_by_pid_file(pid_file(name).c_str(), true);
    // Keeps messages of another daemon's start from being logged under this name if the command
    // writes none.
    std::remove(dyn_errors);
    control_->run(std::string("/bin/") + name + " -d -f " + working_directory + "/" + name +
                  ".conf -i " + pid_file(name) + " 2> " + dyn_errors);
    log_errors(name, dyn_errors);
}

void manager::check_routing() {
    // Taken before the files are built, so a state change arriving meanwhile sets the flag again
    // and is handled at the next check.
    bool const regenerate = zebra.regenerate_request.exchange(false);
    bool wanted[std::size(routing_daemons)] = {};
    {
        lum::os::mutex_guard g(mutex_);
        wanted[ripd_daemon] = zebra.rip_enabled;
        wanted[bgpd_daemon] = zebra.bgp_enabled;
        wanted[ospfd_daemon] = zebra.ospf_enabled;
        // zebra has no setting of its own: it runs as long as one of the three protocols does.
        wanted[zebra_daemon] = wanted[ripd_daemon] || wanted[bgpd_daemon] || wanted[ospfd_daemon];
    }
    for (std::size_t i = 0; i < std::size(routing_daemons); ++i) {
        char const* name = routing_daemons[i];
        std::string const pid = pid_file(name);
        if (!wanted[i]) {
            control_->kill_by_pid_file(pid.c_str(), true);
            continue;
        }
        std::string const file = std::string(name) + ".conf";
        // A daemon that is not running is started whether or not its file changed, so the result
        // of the build does not matter here; in the other branch it decides.
        if (!control_->running_by_pid_file(pid.c_str())) {
            build_zebra_config(file.c_str());
            restart_routing_daemon(name);
        } else if (regenerate && build_zebra_config(file.c_str())) {
            restart_routing_daemon(name);
        }
    }
}

// Writes the options file and returns the command to start inadyn, or an empty string when the
// options were refused or the file could not be written.
std::string manager::build_inadyn_cmdline() {
    std::string options;
    std::string refusal;
    {
        lum::os::mutex_guard g(mutex_);
        options = inadyn_options(dyndns, &refusal);
    }
    // Said once for a stored value, not at every check while it stays.
    if (refusal != dyndns_refusal_ && !refusal.empty())
        std::cout << refusal << std::endl;
    // Stored even when empty, so that a value corrected and later broken again is reported again.
    dyndns_refusal_ = refusal;
    // A fresh file made root's only, so no reader sees it wider.
    if (options.empty() ||
        !interface::write_new_text(inadyn_options_file, options, secret_file_mode))
        return "";
    return inadyn_command();
}

void manager::check_dynamic_dns() {
    // The flag is consumed here even if the service is off, since the branch below stops inadyn in
    // either case.
    bool const restart = dyndns.restart_request.exchange(false);
    bool enabled;
    {
        lum::os::mutex_guard g(mutex_);
        enabled = dyndns.enabled;
    }
    if (restart || !enabled) {
        control_->kill(inadyn, true, "Util", false);
        dyndns.running = false;
        // The account stays on disk only while the service is on.
        if (!enabled) {
            std::remove(inadyn_options_file);
            dyndns_refusal_.clear();
        }
        // After a restart request this pass only stops inadyn; the next check finds it not running
        // and starts it with fresh options.
        return;
    }
    if (control_->running(inadyn)) {
        dyndns.running = true;
        return;
    }
    dyndns.running = false;
    control_->run("rm /tmp/inadyn_ip.cache");
    std::string const command = build_inadyn_cmdline();
    if (!command.empty())
        control_->run(command);
}

}  // namespace qv::zel::services
