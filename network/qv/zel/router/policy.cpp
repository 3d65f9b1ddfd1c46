// Policy routing (a mark, a table and a rule per next hop) and the
// shaping of the WAN links.
#include "qv/zel/arena.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/router/manager.h"

namespace qv::zel::router {

using firewall::format_text;

namespace {

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }
std::string text(lum::tcpip::address const& a) { return a.get_address_str(); }

// The guaranteed rates of the three classes in bit/s, per kbit/s of the
// link: 60, 30 and 10 % of it.
constexpr long long high_share = 600;
constexpr long long normal_share = 300;
constexpr long long low_share = 100;

}  // namespace

// Marks are searched from first_policy_mark upwards and the lowest free one is taken, so a mark
// given up by an erased next hop is used again. With 65536 and 65538 held, the answer is 65537.
// The caller holds lock_, since next_hops_ is read here.
unsigned manager::free_mark() const {
    for (unsigned mark = first_policy_mark;; ++mark) {
        bool held = false;
        for (auto const& h : next_hops_)
            held = held || h.mark == mark;
        if (!held)
            return mark;
    }
}

void manager::execute_policy_routes() {
    // The router's lock is taken before the list's mutex, here and in execute_qos_routes; new code
    // that needs both must keep that order or risk a deadlock.
    lum::os::mutex_guard g(lock_);
    auto& list = data_.policy_routes;
    lum::os::mutex_guard l(list.mutex());
    // Mark and sweep: hops that no route claims in the loop below keep used false and are removed
    // after it.
    for (auto& h : next_hops_)
        h.used = false;
    for (int n = 0; n < list.size(); ++n) {
        policy_route& r = *list[n];
        // Cleared before the checks, so a route that is skipped does not carry the mark of an
        // earlier run into the firewall rules.
        r.mark = 0;
        if (!r.valid || !r.enabled)
            continue;
        device_route way;
        if (r.interface == interface::NONE)
            way.gateway = r.gateway;
        else
            way = route_by_device(r.interface, false);
        // Neither a device nor a gateway means there is nowhere to send the traffic now. The route
        // stays in the list and is tried again on the next run.
        if (way.device.empty() && !usable(way.gateway))
            continue;
        // Routes that lead to the same next hop share one entry, and with it one mark, one rule
        // and one table.
        policy_route_data* hop = nullptr;
        for (auto& h : next_hops_)
            if (h.device == way.device && h.gateway == way.gateway &&
                h.device_only == way.device_only)
                hop = &h;
        if (!hop) {
            unsigned const mark = free_mark();
            // push_back can move the entries, so hop is taken from back() only afterwards. The
            // first mark, 65536, gives "fwmark 0x10000/0xffff0000 pref 201 table 201". The rule is
            // added only here, because a second run would otherwise add it twice.
            next_hops_.push_back({way.device, false, mark, way.gateway, way.device_only});
            hop = &next_hops_.back();
            run(format_text("/bin/ip rule add fwmark 0x%x/0x%x pref %d table %d",
                            policy_packet_mark(mark), policy_mark_mask, policy_table(mark),
                            policy_table(mark)));
        }
        hop->used = true;
        r.mark = hop->mark;
        int const table = policy_table(hop->mark);
        // Unlike the rule, the default route is written on each run: "replace" creates it or
        // overwrites it, which also restores one the kernel dropped when its device went down.
        if (way.device.empty())
            run(format_text("/bin/ip route replace default via %s table %d", text(way.gateway).c_str(),
                            table));
        else if (way.device_only)
            run(format_text("/bin/ip route replace default dev %s table %d", way.device.c_str(),
                            table));
        else
            run(format_text("/bin/ip route replace default via %s dev %s table %d",
                            text(way.gateway).c_str(), way.device.c_str(), table));
    }
    // erase returns the iterator after the removed hop, so h is advanced only in the branch that
    // keeps it.
    for (auto h = next_hops_.begin(); h != next_hops_.end();) {
        if (h->used) {
            ++h;
            continue;
        }
        int const table = policy_table(h->mark);
        // The rule goes first, with the same mark, mask, preference and table it was added with,
        // so that traffic stops being sent to the table before its route is deleted.
        run(format_text("/bin/ip rule del fwmark 0x%x/0x%x pref %d table %d",
                        policy_packet_mark(h->mark), policy_mark_mask, table, table));
        if (h->device_only)
            run(format_text("/bin/ip route del default dev %s table %d", h->device.c_str(), table));
        else
            run(format_text("/bin/ip route del default via %s table %d", text(h->gateway).c_str(),
                            table));
        h = next_hops_.erase(h);
    }
    // Must come last: the firewall gets the list with the marks set above, still under the list's
    // mutex.
    arena_.firewall.execute_policy_route_rules(list);
}

void manager::execute_qos_routes() {
    lum::os::mutex_guard g(lock_);
    auto& list = data_.qos_routes;
    lum::os::mutex_guard l(list.mutex());
    for (auto const& c : data_.qos) {
        std::string device;
        {
            auto& registry = arena_.interface_registry;
            // The registry is locked only while the device name is copied; e must not be used
            // after this block, and the commands run without holding up the registry.
            lum::os::mutex_guard r(registry.mutex());
            interface::data const* e = registry.find_interface(c.interface);
            if (!e || e->cls != interface::interface_class::wan)
                continue;
            device = e->device_name;
        }
        char const* dev = device.c_str();
        // Deleting the root queue takes its classes and leaves with it. It is done for disabled
        // links too, which is how shaping is switched off.
        run(format_text("/bin/tc qdisc del dev %s root", dev));
        if (!c.enabled || c.rate <= 0)
            continue;
        // Widened before the multiplication: 10000000 kbit/s times 600 is 6000000000, too large
        // for a 32-bit int.
        long long const rate = c.rate;
        // Traffic that no filter classifies falls into class 1:20, the normal one.
        run(format_text("/bin/tc qdisc add dev %s root handle 1: htb default 20", dev));
        run(format_text("/bin/tc class add dev %s parent 1: classid 1:1 htb rate %lldkbit quantum 2000",
                        dev, rate));
        // A rate without a unit is bit/s to tc, while the ceiling is given in kbit. A link of 1000
        // kbit/s guarantees 600000, 300000 and 100000 bit/s, together the whole link, and each
        // class may borrow up to 1000 kbit/s when the others are idle.
        run(format_text("/bin/tc class add dev %s parent 1:1 classid 1:10 htb rate %lld ceil %lldkbit "
                        "prio 1 quantum 2000",
                        dev, rate * high_share, rate));
        run(format_text("/bin/tc class add dev %s parent 1:1 classid 1:20 htb rate %lld ceil %lldkbit "
                        "prio 2 quantum 2000",
                        dev, rate * normal_share, rate));
        run(format_text("/bin/tc class add dev %s parent 1:1 classid 1:30 htb rate %lld ceil %lldkbit "
                        "prio 3 quantum 2000",
                        dev, rate * low_share, rate));
        // Each class gets a fair queue, so that one flow cannot starve the others in its class;
        // the hash is changed every 10 seconds.
        for (int leaf : {10, 20, 30})
            run(format_text("/bin/tc qdisc add dev %s parent 1:%d handle %d: sfq perturb 10", dev,
                            leaf, leaf));
    }
    arena_.firewall.execute_qos_route_rules(list);
}

}  // namespace qv::zel::router
