// The rules the router's lists bring: packet marks for the policy routes'
// next hops and shaping classes for the QoS routes.  The policy marks
// keep to the upper half of the mark, so the tags below survive them.
#include "qv/zel/firewall/for_each_used.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/router/policy_route.h"

namespace qv::zel::firewall {

namespace {

constexpr char const* iptables = "/bin/iptables";
constexpr unsigned long no_limit = 0;
constexpr bool same_group = false;

int qos_class(int queue) {
    switch (queue) {
    case router::QUEUE_HIGH: return 10;
    case router::QUEUE_LOW: return 30;
    default: return 20;
    }
}

}  // namespace

void manager::run_after_reload(std::vector<std::string> const& commands) {
    lum::os::mutex_guard g(lock_);
    for (auto const& c : commands) {
        rules_.push_back(c);
        commands_.start(c.c_str(), no_limit, same_group);
    }
}

void manager::execute_policy_route_rules(config_vector<router::policy_route>& list) {
    std::vector<std::string> commands;
    for_each_used(list, [&](router::policy_route& r) {
        if (r.mark == 0)
            return;
        bool const from_unit = r.chain == router::CHAIN_FROM_UNIT;
        std::string c = format_text("%s -t mangle -A %s", iptables, from_unit ? "polrt_out" : "polrt_fwd");
        build_match_string(r.match, c);
        unsigned const mark = router::policy_packet_mark(r.mark);
        commands.push_back(c + format_text(" -j MARK --set-mark %u/0x%x", mark, router::policy_mark_mask));
        if (from_unit)
            commands.push_back(format_text("%s -t nat -A polrt_sa -m mark --mark %u/0x%x -j MASQUERADE",
                                           iptables, mark, router::policy_mark_mask));
    });
    run_after_reload(commands);
}

void manager::execute_qos_route_rules(config_vector<router::qos_route>& list) {
    std::vector<std::string> commands;
    for_each_used(list, [&](router::qos_route& r) {
        std::string c = format_text("%s -t mangle -A POSTROUTING ", iptables);
        build_match_string(r.match, c);
        commands.push_back(c + format_text(" -j CLASSIFY --set-class 1:%d", qos_class(r.queue)));
    });
    run_after_reload(commands);
}

}  // namespace qv::zel::firewall
