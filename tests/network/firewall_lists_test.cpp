// The walk over a firewall list that each rule-building step makes: the
// entries it sees, the interface each is handed, and the locks held while
// it runs (the web thread edits these lists while the monitor reads them).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "network/support.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/for_each_used.h"
#include "qv/zel/firewall/manager.h"
#include "support/checks.h"

namespace {

using namespace qv::zel::firewall;
using lum::test::eventually;
using lum::test::network::with_service;
namespace ifc = qv::zel::interface;

constexpr int unknown_id = 42;
constexpr int held_bound_ms = 60000;   // a lock the service's threads hold a moment

// True when another thread can take the mutex right now.
bool free_elsewhere(lum::os::mutex& m) {
    bool taken = false;
    std::thread([&] {
        taken = m.trylock();
        if (taken)
            m.unlock();
    }).join();
    return taken;
}

struct entry_row {
    bool valid;
    bool enabled;
    int input_interface;
    char const* handed;   // the device of the interface it is handed; "": none; null: skipped
};

// The firewall's own custom filter list, holding one entry per row.
qv::zel::config_vector<custom_filter>& filled(qv::zel::service& s, std::vector<entry_row> const& rows) {
    auto& list = s.get_arena().firewall.get_data().custom_filters;
    lum::os::mutex_guard held(list.mutex());
    EXPECT_EQ(list.size(), 0);
    // Every record valid while adding: add() hands an empty last one out again.
    for (auto const& r : rows) {
        custom_filter& f = *list[list.add()];
        f.valid = true;
        f.match.input_interface = r.input_interface;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        list[static_cast<int>(i)]->valid = rows[i].valid;
        list[static_cast<int>(i)]->enabled = rows[i].enabled;
    }
    return list;
}

int position(qv::zel::config_vector<custom_filter>& list, custom_filter const& f) {
    for (int i = 0; i < list.size(); ++i)
        if (list[i] == &f)
            return i;
    return -1;
}

std::vector<int> expected_positions(std::vector<entry_row> const& rows) {
    std::vector<int> seen;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].handed)
            seen.push_back(static_cast<int>(i));
    return seen;
}

std::vector<entry_row> const rows = {
    {true, true, ifc::LAN, "eth0"},
    {true, false, ifc::LAN, nullptr},       // disabled
    {false, true, ifc::LOOPBACK, nullptr},  // holds no entry
    {false, false, ifc::LAN, nullptr},
    {true, true, ifc::NONE, ""},
    {true, true, ifc::LOOPBACK, "lo"},
    {true, true, unknown_id, ""},
};

TEST(FirewallLists, EntriesInUseInOrderWithTheListHeld) {
    with_service([](qv::zel::service& s) {
        auto& list = filled(s, rows);
        std::vector<int> seen;
        for_each_used(list, [&](custom_filter& f) {
            seen.push_back(position(list, f));
            EXPECT_FALSE(free_elsewhere(list.mutex())) << "entry " << seen.back();
        });
        EXPECT_EQ(seen, expected_positions(rows));
        EXPECT_TRUE(eventually([&] { return free_elsewhere(list.mutex()); }, held_bound_ms));
    });
}

TEST(FirewallLists, EachEntryIsHandedItsInterfaceWithTheRegistryHeld) {
    with_service([](qv::zel::service& s) {
        auto& list = filled(s, rows);
        auto& registry = s.get_arena().interface_registry;
        std::vector<int> seen;
        auto const input = [](custom_filter const& f) { return f.match.input_interface; };
        for_each_used(list, registry, input, [&](custom_filter& f, ifc::data* on) {
            int const at = position(list, f);
            seen.push_back(at);
            EXPECT_EQ(on ? on->device_name : "", rows[static_cast<std::size_t>(at)].handed)
                << "entry " << at;
            EXPECT_FALSE(free_elsewhere(list.mutex())) << "entry " << at;
            EXPECT_FALSE(free_elsewhere(registry.mutex())) << "entry " << at;
        });
        EXPECT_EQ(seen, expected_positions(rows));
        EXPECT_TRUE(eventually([&] { return free_elsewhere(list.mutex()); }, held_bound_ms));
        EXPECT_TRUE(eventually([&] { return free_elsewhere(registry.mutex()); }, held_bound_ms));
    });
}

}  // namespace
