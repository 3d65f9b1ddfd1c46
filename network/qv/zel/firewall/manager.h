// The firewall: turns its settings (data.h) and the interfaces' live
// state into the device's iptables rule set.  The rule set is never
// edited rule by rule: every reload runs /etc/iptables-gw, which empties
// the firewall's chains, appends every rule again with one iptables
// command each, in a fixed order, and ends with "conntrack -F".
//
// The chains, their hooks from the built-in chains and the policies are
// made once at start by /etc/iptables-gw-once.  A reload runs at start,
// on every monitor cycle with interface events and on every reload
// request, always on the monitor thread (start: the main thread, before
// the monitor runs its cycles).
//
// Locks, in order: the manager's (one reload or module change at a time),
// then the settings' or one list's, then the interface registry's.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/firewall/data.h"
#include "qv/zel/firewall/marks.h"
#include "qv/zel/firewall/service_access.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::interface {
class data;
}

namespace qv::zel::router {
class policy_route;
class qos_route;
}  // namespace qv::zel::router

namespace qv::zel::watchdog {
class thread_watch;
}

namespace qv::zel::firewall {

class manager {
public:
    explicit manager(arena& a);
    ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    // Once, after every interface and service access is registered.
    void setup_interfaces();
    // Not owned: the owner keeps it for the life of the process.
    void register_service_access(service_access* access);
    // Before its owner destroys it.
    void unregister_service_access(service_access* access);
    void update(bool second_pass);
    // After a configuration import: the lists grow to the imported counts.
    void import();
    // Validate (and write the firewall's records when that changed
    // anything), the protocol modules, "sh /etc/iptables-gw-once", reload.
    void start();
    // On every save: validate, write the records, the protocol modules.
    void finalise();

    // The reload.  A long one keeps the calling thread's watch alive: it is
    // toggled after every command.
    void execute_firewall_rules(watchdog::thread_watch* watch = nullptr);
    // Marks invalid the entries that name an interface that does not
    // validate; true when it marked one.
    bool validate_interfaces();
    void setup_conntracks();
    // After a reload, from the router (list lock held): the marking rules
    // of the policy routes that have a next hop, and the classifying rules
    // of the QoS routes; each run at once and kept with the reload's.
    void execute_policy_route_rules(config_vector<router::policy_route>& list);
    void execute_qos_route_rules(config_vector<router::qos_route>& list);
    // Appends the iptables options of the match (registry lock held by
    // the caller, or taken here).
    void build_match_string(packet_match& match, std::string& out);

    data& get_data() { return data_; }

    // Tests: reloads finished so far, whether one is under way, and the
    // command lines of the last.
    unsigned reloads() const { return reloads_; }
    bool reloading() const { return started_ != reloads_; }
    std::vector<std::string> last_rules();

    // The steps of a reload, in their order; each appends its commands.
    void execute_packet_tags();
    void setup_nat_rules();
    void setup_packet_inspection_rules();
    void setup_vpn_forwards();
    void execute_port_forwards();
    void execute_packet_filters();
    void icmp_and_tcp_filters(filter_settings const& filter, int tag);
    void execute_custom_filters();
    void execute_mac_filters();
    void execute_custom_nat();
    void execute_dsl_rules();

private:
    void add(std::string command);
    // Runs commands after a reload, and keeps them with its rules.
    void run_after_reload(std::vector<std::string> const& commands);
    // Whether the unit has the DSL module manager (comes with it).
    bool dsl_module_present() const;
    std::string lan_device();

    arena& arena_;
    interface::data* lan_ = nullptr;
    process commands_;
    module_flags loaded_{};
    data data_;
    // The command lines of the reload under way (then of the last one),
    // and the settings it works from.
    std::vector<std::string> rules_;
    data::settings_copy settings_;
    lum::os::mutex lock_;
    std::atomic<unsigned> started_{0};
    std::atomic<unsigned> reloads_{0};
};

}  // namespace qv::zel::firewall
