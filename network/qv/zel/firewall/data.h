// What the firewall stores: NAT and blocking per pair of a local and a
// WAN interface, the packet filters (per local or WAN interface, and per
// class 2, 3 and 4), the protocol-module flags, the MAC filters' defaults,
// the registered service accesses, and the four user lists.
//
// Locks: each list has its own (config_vector).  The pairs, the packet
// filters, the module flags, the MAC defaults and the service accesses
// share one, settings_mutex(): every setter here and in service_access
// takes it, and the rule builder copies them under it (copy_settings).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/packet_filter.h"
#include "qv/zel/firewall/service_access.h"

namespace qv::zel::interface {
class manager;
}

namespace qv::zel::firewall {

// The protocol modules, by their letter in "fw-conntrack-conf" (a to e).
enum conntrack_modules : int { FTP = 0, TFTP, H323, PPTP, IRC, CONNTRACK_MODULE_COUNT };
using module_flags = std::array<bool, CONNTRACK_MODULE_COUNT>;

struct interface_pair {
    int local_id;
    int wan_id;
    bool nat = true;     // the local side's traffic leaves the WAN masqueraded
    bool block = true;   // unsolicited traffic from the WAN is not forwarded
};

// What MAC-filtered traffic meets when no entry matches it.
struct mac_defaults {
    static constexpr int drop = 1;
    int to_unit = 0;     // a: drop (1) or pass on
    int forwarded = 0;   // b
};

// One packet filter as the rule builder reads it.
struct filter_view {
    bool by_class;
    int interface_id;
    int cls;
    filter_settings settings;
};

class data {
public:
    data(lum::configs::agent& agent, interface::manager& registry);
    virtual ~data();
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // The pairs, the packet filters and the service accesses' interface
    // arrays from the registry; once, after every interface is registered.
    void setup_interfaces(lum::configs::agent& agent);
    // A service access from now on; one registered after set-up gets its
    // interface arrays at once.  Not owned.
    void register_service_access(service_access* access);
    // Before its owner destroys it.
    void unregister_service_access(service_access* access);

    void update(bool second_pass);
    void finalise();

    // ---- the shared settings, each under settings_mutex()
    std::vector<interface_pair> pairs();
    void set_pair(int n, bool nat, bool block);   // ignored past the end
    int filter_count();
    filter_view filter(int n);                    // n in 0..filter_count() - 1
    void set_filter(int n, filter_settings const& settings);
    module_flags conntrack_flags();
    void set_conntrack_flags(module_flags const& flags);
    mac_defaults mac_policy();
    void set_mac_policy(mac_defaults const& policy);
    std::vector<service_access*> service_accesses();
    lum::os::mutex& settings_mutex() { return settings_lock_; }

    // What a reload works from, copied at once.  Packet-filter ports
    // outside 1..65535 become the standard ports here, in the stored
    // filters too.
    struct settings_copy {
        std::vector<interface_pair> pairs;
        std::vector<filter_view> filters;
        std::vector<service_access::view> accesses;
        mac_defaults mac;
        module_flags modules{};
    };
    settings_copy copy_settings();

    // The four lists; their entries under each list's mutex().
    config_vector<port_forward> port_forwards;
    config_vector<custom_filter> custom_filters;
    config_vector<mac_filter> mac_filters;
    config_vector<custom_nat> custom_nats;

private:
    void read_pair_flags(lum::configs::element& record, bool interface_pair::*flag);
    void write_pair_flags(lum::configs::element& record, bool interface_pair::*flag);

    interface::manager& registry_;
    lum::configs::element napt_record_;
    lum::configs::element block_record_;
    lum::configs::element conntrack_record_;
    lum::configs::element mac_policy_record_;
    std::vector<interface_pair> pairs_;
    std::vector<std::unique_ptr<packet_filter>> filters_;
    std::vector<service_access*> accesses_;
    module_flags modules_{};
    mac_defaults mac_;
    bool set_up_ = false;
    lum::os::mutex settings_lock_;
};

}  // namespace qv::zel::firewall
