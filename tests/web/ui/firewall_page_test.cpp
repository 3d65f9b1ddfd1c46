// The "firewall" page group as the firewall pages call it, on the unit
// with the wired WAN port: the pairs' switches, the packet filters, the
// service accesses, the helpers and the MAC defaults, and the four lists
// with their packet matches; the state each table leaves read back as the
// rule builder copies it.  Then page changes beside the rule builder's
// copies, as the web thread and the monitor thread make them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "daemon/own_service.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/web/firewall_page.h"
#include "web/ui/group_steps.h"

namespace {

using lum::test::get;
using lum::test::set;
using lum::test::with_own_service;
namespace fw = qv::zel::firewall;
namespace web = qv::zel::web;

// Passing this one object to run_steps or call_group settles the group's name and both of its
// handlers. A row in a table then only chooses get or set and gives the arguments that follow the
// group name, and the expected answer where there is one.
constexpr lum::test::page_group_handlers firewall{"firewall", web::firewall_get_handler,
                                                  web::firewall_set_handler};

// The default product with the wired WAN port.
lum::test::own_service_options wan_unit() { return lum::test::unit_of("tavic-rev1-wan"); }

// The two references handed to the scenario belong to a service that lives only for the duration
// of the call, so a scenario must finish all its reads, and join any thread it starts, before it
// returns.
template <typename Scenario>
void on_wan_unit(Scenario scenario) {
    with_own_service(wan_unit(), [&](qv::zel::service& s) {
        // The configuration is read before the scenario runs. The first gets in each table, such
        // as route mode 1 for the pair 0 and 5, therefore see the state this call leaves.
        s.read_config();
        scenario(s.get_arena(), s.get_arena().firewall.get_data());
    });
}

// Works on the switches that are not tied to a packet filter or to a list entry, then compares the
// copy with them. Each switch that is set has a neighbour left alone, so a write to the wrong
// pair, helper or MAC default shows up either in a later row or in the copy.
TEST(FirewallPage, PairsHelpersAndMacDefaults) {
    on_wan_unit([](qv::zel::arena& a, fw::data& d) {
        // The rows run in order on one unit and build on each other, so moving a get across a set
        // changes its expected answer. Clearing inc-rel for 2 and 5 must leave it at 1 for 0 and
        // 5, which the row after reads back. With five helpers the valid indexes are 0 to 4, so 5
        // and -1 both answer -20, while a set without its value answers -122.
        run_steps(a, firewall, {
            {__LINE__, get, {"route-mode", "0", "5"}, "1"},
            {__LINE__, get, {"inc-rel", "2", "5"}, "1"},
            {__LINE__, set, {"route-mode", "0", "5", "0"}, "0"},
            {__LINE__, set, {"inc-rel", "2", "5", "0"}, "0"},
            {__LINE__, get, {"route-mode", "0", "5"}, "0"},
            {__LINE__, get, {"inc-rel", "0", "5"}, "1"},
            {__LINE__, get, {"route-mode", "5", "0"}, "-1"},   // (local, WAN) only
            {__LINE__, set, {"inc-rel", "0", "9", "0"}, "-1"},
            {__LINE__, get, {"route-mode", "0"}, "-122"},
            {__LINE__, set, {"route-mode", "0", "5"}, "-122"},
            {__LINE__, set, {"queued-reload"}, "0"},
            {__LINE__, get, {"conntrack", "count"}, "5"},
            {__LINE__, get, {"conntrack", "1"}, "0"},
            {__LINE__, set, {"conntrack", "1", "1"}, "0"},
            {__LINE__, set, {"conntrack", "4", "7"}, "0"},
            {__LINE__, get, {"conntrack", "1"}, "1"},
            {__LINE__, get, {"conntrack", "5"}, "-20"},
            {__LINE__, get, {"conntrack", "-1"}, "-20"},
            {__LINE__, set, {"conntrack", "5", "1"}, "-20"},
            {__LINE__, set, {"conntrack", "2"}, "-122"},
            {__LINE__, get, {"mac-filters", "passthrough-default"}, "0"},
            {__LINE__, set, {"mac-filters", "local-default", "1"}, "0"},
            {__LINE__, get, {"mac-filters", "local-default"}, "1"},
            {__LINE__, set, {"mac-filters", "passthrough-default"}, "-122"},
            {__LINE__, get, {"colour"}, "-11"},
            {__LINE__, set, {"colour", "1"}, "-11"},
        });
        // Taken after the last row, so the copy holds the sum of all accepted sets. The refused
        // ones, such as inc-rel for 0 and 9, must have left no trace in it.
        auto const c = d.copy_settings();
        // A fatal check, because the lines below index both entries. On a failure it leaves only
        // the lambda, and the service is still shut down by its caller.
        ASSERT_EQ(c.pairs.size(), 2u);
        // Entry 0 is the pair 0 and 5, whose route mode was set to 0, and entry 1 is the pair 2
        // and 5, whose inc-rel was set to 0. Each pair thus has one flag cleared and the other
        // still on, which would expose the two flags or the two pairs being swapped.
        EXPECT_FALSE(c.pairs[0].nat);
        EXPECT_TRUE(c.pairs[0].block);
        EXPECT_TRUE(c.pairs[1].nat);
        EXPECT_FALSE(c.pairs[1].block);
        // The flags stand in the order of the conntrack indexes. Index 1 was set with 1 and index
        // 4 with 7, so any value other than 0 has to arrive as true, and the three untouched
        // helpers stay off.
        EXPECT_EQ(c.modules, (fw::module_flags{false, true, false, false, true}));
        // The page's local-default ends up in to_unit and passthrough-default in forwarded. Only
        // the first was set with a value; the set of the second lacked one and was refused, so it
        // stays 0.
        EXPECT_EQ(c.mac.to_unit, 1);
        EXPECT_EQ(c.mac.forwarded, 0);
    });
}

// A filter is addressed by two numbers: first 0 for an interface or 1 for a class, then the
// interface id or the class. So 0 and 5 is the filter of interface 5, while 1 and 3 is the filter
// of class 3.
TEST(FirewallPage, PacketFiltersOfInterfacesAndClasses) {
    on_wan_unit([](qv::zel::arena& a, fw::data& d) {
        // A get of 0 does not show that a filter exists, since an absent one reads the same as a
        // switch that is off. Only the set tells them apart, with 0 for a change made and -10 for
        // no such filter. An unknown item is told from both by -50, even on interface 5, which has
        // a filter.
        run_steps(a, firewall, {
            {__LINE__, get, {"pkt-filter", "def-policy", "0", "5"}, "1"},
            {__LINE__, get, {"pkt-filter", "def-policy", "1", "2"}, "0"},   // VPN: open
            {__LINE__, get, {"pkt-filter", "def-policy", "1", "4"}, "1"},   // GRE
            {__LINE__, get, {"pkt-filter", "tcp-flags", "0", "5"}, "1"},
            {__LINE__, get, {"pkt-filter", "web-port", "0", "5"}, "80"},
            {__LINE__, set, {"pkt-filter", "zel-web", "0", "5", "1"}, "0"},
            {__LINE__, set, {"pkt-filter", "web-port", "0", "5", "8080"}, "0"},
            {__LINE__, set, {"pkt-filter", "zel-ssh", "0", "5", "1"}, "0"},
            {__LINE__, set, {"pkt-filter", "syn-flood", "0", "5", "1"}, "0"},
            {__LINE__, set, {"pkt-filter", "zel-icmp", "1", "3", "1"}, "0"},
            {__LINE__, get, {"pkt-filter", "zel-web", "0", "5"}, "1"},
            {__LINE__, get, {"pkt-filter", "web-port", "0", "5"}, "8080"},
            {__LINE__, get, {"pkt-filter", "zel-web", "0", "0"}, "0"},     // the LAN's own
            {__LINE__, get, {"pkt-filter", "zel-icmp", "1", "3"}, "1"},
            // no filter: get "0", set "-10"; an unknown item "-50"
            {__LINE__, get, {"pkt-filter", "zel-web", "0", "99"}, "0"},
            {__LINE__, get, {"pkt-filter", "zel-web", "1", "1"}, "0"},     // WANs have their own
            {__LINE__, set, {"pkt-filter", "zel-web", "0", "99", "1"}, "-10"},
            {__LINE__, get, {"pkt-filter", "colour", "0", "5"}, "-50"},
            {__LINE__, set, {"pkt-filter", "colour", "0", "5", "1"}, "-50"},
            {__LINE__, get, {"pkt-filter", "zel-web", "0"}, "-122"},
            {__LINE__, set, {"pkt-filter", "zel-web", "0", "5"}, "-122"},
        });
        auto const c = d.copy_settings();
        // Goes through all the filters in the copy and not just the two that were changed, so that
        // a set which spills over into another interface or class fails here.
        for (auto const& f : c.filters) {
            // Testing by_class first matters, because the id of an interface means nothing for a
            // class filter and could otherwise be taken for interface 5.
            bool const wan = !f.by_class && f.interface_id == 5;
            EXPECT_EQ(f.settings.services[fw::WEB].enabled, wan) << f.interface_id;
            EXPECT_EQ(f.settings.services[fw::SSH].enabled, wan) << f.interface_id;
            EXPECT_EQ(f.settings.syn_flood_limit, wan) << f.interface_id;
            // The ICMP switch was set for class 3 alone, so interface 5 must still have it off
            // although its other switches are on.
            EXPECT_EQ(f.settings.ping, f.by_class && f.cls == 3) << f.cls;
            if (wan) {
                EXPECT_EQ(f.settings.services[fw::WEB].port, 8080);
            }
        }
    });
}

// The services are known only at run time, so the expected count, the first name and the last
// index are worked out from the unit's own list. A service added to the unit then needs no change
// here.
TEST(FirewallPage, ServiceAccesses) {
    on_wan_unit([](qv::zel::arena& a, fw::data& d) {
        auto const accesses = d.service_accesses();
        // Must stop the scenario on an empty list: the table reads entry 0, and size() - 1 is
        // unsigned and would wrap to a huge index.
        ASSERT_FALSE(accesses.empty());
        std::string const count = std::to_string(accesses.size());
        // The rows keep only the pointer from c_str(), so the strings need names that outlive the
        // table. With three services, last would be 2 and past would be 3, the first index that no
        // service has.
        std::string const last = std::to_string(accesses.size() - 1);
        std::string const past = std::to_string(accesses.size());
        // Two sets here answer 0 and yet store nothing: the one for class 7 and the one for the
        // index past the end. Their answer proves nothing, so the copy below has to show that no
        // switch moved. A get is stricter and answers -11 for a bad class and -120 for the name of
        // a service that is not there.
        run_steps(a, firewall, {
            {__LINE__, get, {"service-access", "count"}, count},
            {__LINE__, get, {"service-access", "name", "0"}, accesses[0]->name()},
            {__LINE__, get, {"service-access", "allowed", "0", "0", "5"}, "0"},
            {__LINE__, get, {"service-access", "allowed", "0", "0", "0"}, "-11"},   // not a WAN
            {__LINE__, get, {"service-access", "allowed", "0", "1", "2"}, "0"},
            {__LINE__, set, {"service-access", "0", "0", "5", "1"}, "0"},
            {__LINE__, set, {"service-access", last.c_str(), "1", "2", "1"}, "0"},
            {__LINE__, get, {"service-access", "allowed", "0", "0", "5"}, "1"},
            {__LINE__, get, {"service-access", "allowed", last.c_str(), "1", "2"}, "1"},
            // classes beyond 0 to 4 are neither read nor written
            {__LINE__, get, {"service-access", "allowed", "0", "1", "5"}, "-11"},
            {__LINE__, get, {"service-access", "allowed", "0", "1", "-1"}, "-11"},
            {__LINE__, set, {"service-access", "0", "1", "7", "1"}, "0"},
            {__LINE__, set, {"service-access", past.c_str(), "0", "5", "1"}, "0"},
            {__LINE__, get, {"service-access", "name", past.c_str()}, "-120"},
            {__LINE__, get, {"service-access", "allowed", "0", "0"}, "-122"},
            {__LINE__, get, {"service-access", "name"}, "-122"},
            {__LINE__, get, {"service-access", "colour", "0"}, "-10"},
            {__LINE__, set, {"service-access", "0", "0", "5"}, "-122"},
        });
        auto const c = d.copy_settings();
        ASSERT_EQ(c.accesses.size(), accesses.size());
        // The unit has a single WAN, so each access holds one WAN switch. The check is fatal
        // because the next line reads entry 0.
        ASSERT_EQ(c.accesses[0].wans.size(), 1u);
        EXPECT_TRUE(c.accesses[0].wans[0].second);
        // All class switches of the first service must still be off after the set for class 7.
        // This needs at least two services on the unit: with only one, the first would also be the
        // last, whose class 2 was switched on.
        EXPECT_EQ(c.accesses[0].classes, (std::array<bool, fw::class_count>{}));
        EXPECT_TRUE(c.accesses.back().classes[2]);
    });
}

// Follows one rule from its creation to its deletion, all through the page. An add answers with
// the index of the entry to edit, and it gives the same index again until that entry has passed
// validate.
TEST(FirewallPage, PortForwardsAndTheirMatch) {
    on_wan_unit([](qv::zel::arena& a, fw::data&) {
        run_steps(a, firewall, {
            {__LINE__, get, {"port-fwd", "size"}, "0"},
            {__LINE__, get, {"port-fwd", "add"}, "0"},
            {__LINE__, get, {"port-fwd", "add"}, "0"},   // the last is not in use yet
            {__LINE__, set, {"port-fwd", "validate", "0"}, "3"},   // no target address
            {__LINE__, set, {"port-fwd", "match", "0", "inc-iface", "5", "1"}, "0"},
            {__LINE__, set, {"port-fwd", "match", "0", "proto", "6", "1"}, "0"},
            {__LINE__, set, {"port-fwd", "match", "0", "dest-port", "8080", "1"}, "0"},
            {__LINE__, set, {"port-fwd", "dest-addr", "0", " 10.10.10.20 "}, "0"},
            {__LINE__, set, {"port-fwd", "dest-port", "0", "80"}, "0"},
            {__LINE__, set, {"port-fwd", "validate", "0"}, "0"},
            {__LINE__, get, {"port-fwd", "valid", "0"}, "1"},
            {__LINE__, get, {"port-fwd", "enabled", "0"}, "1"},
            {__LINE__, get, {"port-fwd", "dest-addr", "0"}, "10.10.10.20"},
            {__LINE__, get, {"port-fwd", "dest-port", "0"}, "80"},
            {__LINE__, get, {"port-fwd", "match", "0", "dest-port"}, "8080"},
            {__LINE__, get, {"port-fwd", "match", "0", "dest-port-m"}, "1"},
            {__LINE__, get, {"port-fwd", "match", "0", "inc-iface"}, "5"},
            {__LINE__, get, {"port-fwd", "match", "0", "src-addr"}, "Any"},
            // the criterion off keeps its value
            {__LINE__, set, {"port-fwd", "match", "0", "src-addr", "10.1.2.3/24", "0"}, "0"},
            {__LINE__, get, {"port-fwd", "match", "0", "src-addr"}, "Any"},
            {__LINE__, get, {"port-fwd", "match", "0", "src-addr-edit"}, ""},
            {__LINE__, get, {"port-fwd", "match", "0", "src-addr-m"}, "0"},
            {__LINE__, set, {"port-fwd", "match", "0", "src-addr", "10.1.2.3/24", "1"}, "0"},
            {__LINE__, get, {"port-fwd", "match", "0", "src-addr"}, "10.1.2.0/24"},
            {__LINE__, set, {"port-fwd", "match", "0", "src-mac", "a;b", "1"}, "-10"},
            {__LINE__, set, {"port-fwd", "match", "0", "proto", "6"}, "-25"},
            {__LINE__, get, {"port-fwd", "match", "0", "colour"}, "-100"},
            {__LINE__, get, {"port-fwd", "match", "0"}, "-100"},
            // an empty forwarded port keeps the destination port
            {__LINE__, set, {"port-fwd", "dest-port", "0", ""}, "0"},
            {__LINE__, get, {"port-fwd", "dest-port", "0"}, "n/a"},
            {__LINE__, get, {"port-fwd", "dest-port-edit", "0"}, ""},
            {__LINE__, set, {"port-fwd", "enabled", "0", "0"}, "0"},
            {__LINE__, get, {"port-fwd", "enabled", "0"}, "0"},
            {__LINE__, get, {"port-fwd", "valid-count"}, "1"},
            {__LINE__, get, {"port-fwd", "add"}, "1"},
            {__LINE__, get, {"port-fwd", "size"}, "2"},
            {__LINE__, set, {"port-fwd", "delete", "0"}, "0"},
            {__LINE__, get, {"port-fwd", "size"}, "2"},
            {__LINE__, get, {"port-fwd", "valid-count"}, "0"},
            {__LINE__, get, {"port-fwd", "valid", "2"}, "-10"},
            {__LINE__, set, {"port-fwd", "enabled", "-1", "1"}, "-10"},
            {__LINE__, get, {"port-fwd", "colour", "0"}, "-11"},
            {__LINE__, set, {"port-fwd", "colour", "0", "1"}, "-11"},
            {__LINE__, set, {"port-fwd", "dest-port-edit", "0", "1"}, "-11"},   // get only
            {__LINE__, get, {"port-fwd", "valid"}, "-122"},
            {__LINE__, set, {"port-fwd", "enabled", "0"}, "-122"},
            {__LINE__, set, {"port-fwd", "delete"}, "-122"},
            {__LINE__, set, {"port-fwd", "move", "0"}, "-122"},
            {__LINE__, get, {"port-fwd"}, "-122"},
        });
        // A reader may not add.
        run_steps(a, firewall, {{__LINE__, get, {"port-fwd", "add"}, "Access denied"}}, "r--");
    });
}

// Covers what the port forwards leave out: going back to the saved state, changing the order, and
// the fields that only the custom filters, MAC filters and custom NAT rules have.
TEST(FirewallPage, RollbackMoveAndTheOtherLists) {
    on_wan_unit([](qv::zel::arena& a, fw::data& d) {
        // The two filters are made different on purpose, the first with action 1 and the second
        // with chain 1, so that the move further down can be told from their fields. The first is
        // still valid after losing its port, because its protocol criterion remains.
        run_steps(a, firewall, {
            // two custom filters, saved, the first changed and rolled back
            {__LINE__, get, {"cust-filters", "add"}, "0"},
            {__LINE__, set, {"cust-filters", "match", "0", "proto", "1", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "match", "0", "dest-port", "22", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "action", "0", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "validate", "0"}, "0"},   // loses its port bit
            {__LINE__, get, {"cust-filters", "match", "0", "dest-port-m"}, "0"},
            {__LINE__, get, {"cust-filters", "add"}, "1"},
            {__LINE__, set, {"cust-filters", "match", "1", "proto", "1", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "chain", "1", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "validate", "1"}, "0"},
        });
        // The save has to come between the two tables. It records action 1 for the first filter,
        // which is the value the rollback must bring back after the page has changed it to 0.
        ASSERT_TRUE(a.root.write_config());
        run_steps(a, firewall, {
            {__LINE__, set, {"cust-filters", "action", "0", "0"}, "0"},
            {__LINE__, set, {"cust-filters", "rollback", "0"}, "0"},
            {__LINE__, get, {"cust-filters", "action", "0"}, "1"},
            {__LINE__, set, {"cust-filters", "move", "0", "-1"}, "0"},
            {__LINE__, get, {"cust-filters", "chain", "0"}, "1"},
            {__LINE__, get, {"cust-filters", "action", "1"}, "1"},
            // only ports with ICMP: nothing left to match
            {__LINE__, get, {"cust-filters", "add"}, "2"},
            {__LINE__, set, {"cust-filters", "match", "2", "proto", "1", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "match", "2", "proto", "1", "0"}, "0"},
            {__LINE__, set, {"cust-filters", "match", "2", "src-port", "22", "1"}, "0"},
            {__LINE__, set, {"cust-filters", "validate", "2"}, "5"},
            {__LINE__, get, {"cust-filters", "valid", "2"}, "0"},
            // a MAC filter by its source address, made canonical
            {__LINE__, get, {"mac-filters", "add"}, "0"},
            {__LINE__, get, {"mac-filters", "match", "0", "inc-iface"}, "0"},   // the LAN's
            {__LINE__, set, {"mac-filters", "match", "0", "src-mac", "00:1B:2c:3:4:5", "1"}, "0"},
            {__LINE__, set, {"mac-filters", "local-action", "0", "1"}, "0"},
            {__LINE__, set, {"mac-filters", "passthrough-action", "0", "1"}, "0"},
            {__LINE__, set, {"mac-filters", "validate", "0"}, "0"},
            {__LINE__, get, {"mac-filters", "match", "0", "src-mac"}, "00:1b:2c:03:04:05"},
            {__LINE__, get, {"mac-filters", "local-action", "0"}, "1"},
            {__LINE__, set, {"mac-filters", "match", "0", "src-mac", "00:1b", "1"}, "0"},
            {__LINE__, set, {"mac-filters", "validate", "0"}, "1"},
            // a custom NAT rule's target
            {__LINE__, get, {"cust-nat", "add"}, "0"},
            {__LINE__, set, {"cust-nat", "target-addr", "0", "10.0.0.1-  10.0.0.9"}, "0"},
            {__LINE__, get, {"cust-nat", "target-addr", "0"}, "10.0.0.1 - 10.0.0.9 "},
            {__LINE__, get, {"cust-nat", "target", "0"}, "10.0.0.1-10.0.0.9"},
            {__LINE__, set, {"cust-nat", "target-port", "0", "8000:8010"}, "0"},
            {__LINE__, get, {"cust-nat", "target-port", "0"}, "8000-8010"},
            {__LINE__, get, {"cust-nat", "target", "0"}, "10.0.0.1-10.0.0.9 : 8000-8010"},
            {__LINE__, set, {"cust-nat", "target-iface", "0", "5"}, "0"},
            {__LINE__, get, {"cust-nat", "target", "0"}, "Auto (WAN)  : 8000-8010"},
            {__LINE__, set, {"cust-nat", "target-iface", "0", "49"}, "0"},
            {__LINE__, set, {"cust-nat", "target-port", "0", ""}, "0"},
            {__LINE__, get, {"cust-nat", "target", "0"}, "Auto "},
            {__LINE__, get, {"cust-nat", "target-port", "0"}, ""},
            {__LINE__, set, {"cust-nat", "target-addr", "0", "10.0.0.7"}, "0"},
            {__LINE__, get, {"cust-nat", "target-addr", "0"}, "10.0.0.7 "},
            {__LINE__, set, {"cust-nat", "drop-original", "0", "1"}, "0"},
            {__LINE__, get, {"cust-nat", "drop-original", "0"}, "1"},
            {__LINE__, set, {"cust-nat", "nat-action", "0", "1"}, "0"},
            {__LINE__, set, {"cust-nat", "chain", "0", "1"}, "0"},
            {__LINE__, set, {"cust-nat", "validate", "0"}, "1"},   // destination NAT, chain 1
            {__LINE__, set, {"cust-nat", "target", "0", "x"}, "-11"},   // get only
        });
        // The rule is read in place here and not from a copy, so the list's mutex is held until
        // the scenario ends, which covers every use of the reference below.
        lum::os::mutex_guard held(d.custom_nats.mutex());
        fw::custom_nat const& n = *d.custom_nats[0];
        EXPECT_EQ(n.target.get_address_str(), "10.0.0.7");
        EXPECT_FALSE(n.target_end.is_valid_and_nonzero());
        EXPECT_TRUE(n.drop_direct);
        // An empty port text is stored as -1, which replaces the earlier 8000.
        EXPECT_EQ(n.target_port, -1);
    });
}

// The web thread's changes beside the monitor's copies: each copy sees a
// whole setting, and the last change stays.
TEST(FirewallPage, ChangesBesideTheRuleBuildersCopies) {
    on_wan_unit([](qv::zel::arena& a, fw::data& d) {
        // Written by this thread and read by the builder, so it has to be atomic; a plain bool
        // would be a data race.
        std::atomic<bool> done{false};
        // The thread uses d and done by reference, so it must be joined before the scenario
        // returns. Destroying a thread that is still joinable would also end the whole program.
        std::thread builder([&] {
            while (!done) {
                auto const c = d.copy_settings();
                // Only 80 and 8080 are ever written, and the filters that are not touched must
                // show one of the two as well. Any other number means that a copy was made from a
                // half-changed setting.
                for (auto const& f : c.filters)
                    EXPECT_TRUE(f.settings.services[fw::WEB].port == 80 ||
                                f.settings.services[fw::WEB].port == 8080);
            }
        });
        lum::test::page_call page;
        // Must stay even. The last round is then number 199, which is odd and writes port 80 and 0
        // for the switches, as the checks after the loop expect.
        constexpr int rounds = 200;
        for (int i = 0; i < rounds; ++i) {
            char const* port = i % 2 ? "80" : "8080";
            char const* on = i % 2 ? "0" : "1";
            lum::test::call_group(page, a, firewall, set, {"pkt-filter", "web-port", "0", "5", port});
            lum::test::call_group(page, a, firewall, set, {"route-mode", "0", "5", on});
            lum::test::call_group(page, a, firewall, set, {"conntrack", "0", on});
            lum::test::call_group(page, a, firewall, set, {"service-access", "0", "0", "5", on});
            lum::test::call_group(page, a, firewall, set, {"mac-filters", "local-default", on});
        }
        // Has to come before the join, since the builder leaves its loop only when it sees this
        // flag.
        done = true;
        builder.join();
        // Made after the builder has ended and all calls have returned, so it shows the final
        // state and not one between two changes.
        auto const c = d.copy_settings();
        EXPECT_FALSE(c.pairs[0].nat);   // the last round switched all off
        EXPECT_FALSE(c.modules[fw::FTP]);
        EXPECT_EQ(c.mac.to_unit, 0);
    });
}

}  // namespace
