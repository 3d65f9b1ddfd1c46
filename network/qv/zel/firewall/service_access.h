// The ports one daemon needs opened to the outside (GRE, IPsec, the
// serial server, DNP3, dynamic routing): its rules (protocol and port
// pairs) set by its owner, and where they apply: per WAN interface and
// per interface class, set by the user.
//
// Stored in "fw-srvacs-<name>" as "%c=%d;" per WAN interface (letters
// from "a", in the registry's order) and then "%d=%d;" per class 0 to 4.
//
// Every setter and reader takes the lock the firewall's settings share
// (the firewall's once the access is registered): the rule builder reads
// it on the monitor thread while owners and the web change it.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "qv/zel/firewall/record_text.h"

namespace qv::zel::interface {
class manager;
}

namespace qv::zel::firewall {

constexpr int class_count = 5;   // interface classes 0 to 4

class service_access {
public:
    struct rule {
        int protocol;
        int port;   // 0 for protocols without ports
    };
    // What the rule builder works from, copied under the lock.
    struct view {
        std::string name;
        bool active = false;
        std::vector<rule> rules;
        std::vector<std::pair<int, bool>> wans;   // WAN id, enabled
        std::array<bool, class_count> classes{};
    };

    // Registers the record "fw-srvacs-<name>".
    service_access(lum::configs::agent& agent, char const* name);
    ~service_access();
    service_access(service_access const&) = delete;
    service_access& operator=(service_access const&) = delete;

    void add_rule(int protocol, int port);
    // Removes every rule (owners clear and add theirs again on a change).
    void clear_setup();
    // No rule is made while it is not active.
    void set_active(bool active);
    bool is_active() const;

    // One flag per WAN entry of the registry in ascending id, all off, and
    // every class flag off; before the record is read.
    void setup_interfaces(interface::manager& registry);
    void update();
    void finalise();

    int wan_count() const;
    int wan_id(int n) const;   // interface::NONE past the end
    bool wan_flag(int n) const;
    void set_wan_flag(int n, bool on);   // ignored past the end
    bool class_flag(int cls) const;
    void set_class_flag(int cls, bool on);   // ignored outside 0..4

    std::string const& name() const { return name_; }
    view copy() const;

    // The firewall's settings lock, taken from registration on.
    void share_lock(lum::os::mutex& lock) { lock_ = &lock; }

private:
    std::string const name_;
    bool active_ = false;
    std::vector<rule> rules_;
    std::vector<int> wan_ids_;
    std::vector<bool> wan_flags_;
    std::array<bool, class_count> class_flags_{};
    lum::configs::element record_;
    lum::os::mutex own_lock_;
    lum::os::mutex* lock_ = &own_lock_;
};

// What a service access's record says: its WAN flags by letter ("a" the
// first WAN entry; letters past wan_count ignored) and its class flags by
// digit ("0" to "4"; others ignored).  Flags not named stay as they are.
void read_service_access_record(std::vector<setting> const& settings,
                                std::vector<bool>& wan_flags,
                                std::array<bool, class_count>& class_flags);

}  // namespace qv::zel::firewall
