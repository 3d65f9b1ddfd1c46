// GRE tunnels in the service, on the device's ports: the two read passes
// over the slot records, the manager's limit and restarts, the exact ip
// commands (each refused by the kernel only, never by iproute2's parser,
// since no GRE device can exist here), and the registry entry's road to
// the firewall.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "network/gre_support.h"
#include "network/support.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/arena.h"

namespace lum::test::gre {
namespace {

namespace G = qv::zel::Gre;
namespace ifc = qv::zel::interface;
using lum::test::captured_output;
using lum::test::eventually;
using namespace lum::test::network;

// The pointer is null when the store has no record under that key; the tests use this to tell a
// dropped slot from one that holds text.
lum::configs::element* record(qv::zel::service& s, std::string const& key) {
    return s.get_arena().config.get(key.c_str());
}

// The two read passes over the given slot texts ("" for an empty slot).
void read_passes(qv::zel::service& s, std::vector<std::string> const& slots) {
    auto& gre = s.get_arena().gre;
    gre.Update(false);
    for (std::size_t n = 0; n < slots.size(); ++n) {
        auto* e = record(s, "gre-tunn-" + std::to_string(n));
        ASSERT_NE(e, nullptr);
        e->set(slots[n].c_str());
        e->commit();
    }
    gre.Update(true);
}

// One layout of the slots and what the passes must leave of it. The two maps are separate because
// a tunnel is found by its id while a record is found by its slot.
struct pass_row {
    char const* name;
    std::vector<std::string> slots;
    std::map<int, std::string> labels;   // the tunnels built: id -> label
    std::map<int, std::string> stored;   // slot -> record text; a missing slot has no record
    char const* printed;
};

TEST(GreRecords, ReadPassesSortBuildAndDrop) {
    // In the first row the text with i=3 sits in slot 0 and the one with i=0 in slot 3; afterwards
    // each stands in the slot its id names. In the second row slots 0 and 1 both claim id 1, and
    // the text already in slot 1 is the one kept. Id 7 and a text with no i key build no tunnel
    // and lose their records without a message, whereas an empty "i=" counts as 0.
    pass_row const rows[] = {
        {"swapped ids",
         {"l=three;i=3", "", "", "l=zero;i=0", ""},
         {{0, "zero"}, {3, "three"}},
         {{0, "l=zero;i=0"}, {3, "l=three;i=3"}},
         ""},
        {"two records with id 1",
         {"l=first;i=1", "l=second;i=1", "", "", ""},
         {{1, "second"}},
         {{1, "l=second;i=1"}},
         "GRE: Duplicate ID 1, rejecting tunnel configuration\n"},
        {"an id over 4 and no id",
         {"", "", "l=far;i=7", "", "l=none;r=192.0.2.2"},
         {},
         {},
         ""},
        {"an id without digits is 0",
         {"l=zero;i=", "", "", "", ""},
         {{0, "zero"}},
         {{0, "l=zero;i="}},
         ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        with_service([&](qv::zel::service& s) {
            captured_output out;
            read_passes(s, r.slots);
            auto& gre = s.get_arena().gre;
            // The loop below looks only at the expected ids, so this count is what catches a
            // tunnel built in addition to them.
            EXPECT_EQ(static_cast<int>(r.labels.size()), gre.TunnelCount());
            for (auto const& [id, label] : r.labels) {
                G::GreTunnel* t = gre.Tunnel(id);
                ASSERT_NE(t, nullptr) << id;
                EXPECT_EQ(label, t->label);
                EXPECT_EQ(label, t->entry().display_name);
            }
            // All slots are walked, not just the expected ones, so that a record left behind under
            // its old slot after a move is noticed as well.
            for (int n = 0; n < G::tunnel_limit; ++n) {
                auto* e = record(s, "gre-tunn-" + std::to_string(n));
                auto const it = r.stored.find(n);
                if (it == r.stored.end()) {
                    EXPECT_EQ(e, nullptr) << "slot " << n << " dropped";
                } else {
                    ASSERT_NE(e, nullptr) << n;
                    EXPECT_EQ(it->second, e->peek());
                }
            }
            // The whole captured text is compared, so a row with an empty string demands that the
            // passes print nothing at all.
            EXPECT_EQ(r.printed, out.text());
        });
    }
}

TEST(GreRecords, PrefixRules) {
    with_service([](qv::zel::service& s) {
        read_passes(s, {"l=a;i=0;t=10.47.0.1", "l=b;i=1;t=10.47.1.1;p=10.47.1.2",
                        "l=c;i=2;t=10.47.2.1;n=40", "l=d;i=3;t=10.47.3.1;n=16;p=0.0.0.0", ""});
        auto& gre = s.get_arena().gre;
        EXPECT_EQ(24, gre.Tunnel(0)->interfaceNetmask) << "no n, no peer";
        EXPECT_EQ(32, gre.Tunnel(1)->interfaceNetmask) << "no n, a peer";
        EXPECT_EQ(32, gre.Tunnel(2)->interfaceNetmask) << "n=40";
        EXPECT_EQ(16, gre.Tunnel(3)->interfaceNetmask);
    });
}

TEST(GreRecords, ALabelCannotMoveOrCorruptItsRecord) {
    // The label stands before the id: ";i=3" in it would move the tunnel
    // to slot 3 and cut the keys after it.
    with_service([](qv::zel::service& s) {
        auto& gre = s.get_arena().gre;
        gre.Update(false);
        gre.Update(true);
        int const id = gre.TunnelAdd("x;i=3;r=6.6.6.6", true, unit_address, peer_address,
                                     "10.47.0.1", 24, "");
        ASSERT_EQ(0, id);
        EXPECT_EQ("x", gre.Tunnel(0)->label);
        gre.Tunnel(0)->Setup("cr\rlf", true, unit_address, peer_address, "10.47.0.1", 24, "");
        EXPECT_EQ("cr", gre.Tunnel(0)->label);
        gre.Tunnel(0)->Setup(std::string(100, 'w'), true, unit_address, peer_address,
                             "10.47.0.1", 24, "");
        EXPECT_EQ(std::string(64, 'w'), gre.Tunnel(0)->label);
        gre.Finalise();
        std::string const text = record(s, "gre-tunn-0")->peek();
        EXPECT_EQ("d=0;e=1;l=" + std::string(64, 'w') +
                      ";i=0;r=192.0.2.2;a=192.0.2.1;t=10.47.0.1;n=24;p=0.0.0.0;x=0;k=0;m=0",
                  text);
        EXPECT_EQ("1", std::string(record(s, "gre-count")->peek()));
    });
    // The widest record: the longest label and every other key at its
    // largest still fits the store's 196 characters up to the id and past it.
    with_service([](qv::zel::service& s) {
        auto& gre = s.get_arena().gre;
        // Ids are handed out from 0 upwards, so all five tunnels have to be added before there is
        // one with id 4.
        for (int n = 0; n < G::tunnel_limit; ++n)
            ASSERT_EQ(n, gre.TunnelAdd("t", true, "", "", "", 0, ""));
        G::GreTunnel& t = *gre.Tunnel(4);
        t.Setup(std::string(200, 'L'), true, "255.255.255.255", "255.255.255.255",
                "255.255.255.255", 32, "255.255.255.255");
        t.debug = true;
        t.Ttl(255);
        t.KeepaliveMaxIdleSecond(2147483647);
        t.KeepaliveRetry(2147483647);
        gre.Finalise();
        // Counted by the key order above: 75 characters up to the semicolon after the label, 4 for
        // the id, 54 for the three addresses r, a and t, 5 for n=32, 18 for the peer, 6 for x=255,
        // 13 for k and 12 for m, which makes 187. Checking that the last key is complete shows
        // that the end was not cut off.
        std::string const text = record(s, "gre-tunn-4")->peek();
        EXPECT_LE(text.size(), 196u);
        EXPECT_EQ("m=2147483647", text.substr(text.rfind(';') + 1)) << text;
        // Read back in a fresh pass, in its own slot.
        std::vector<std::string> slots(G::tunnel_limit);
        slots[4] = text;
        // With the tunnels removed first, the one found in slot 4 after the passes can only have
        // been built from the text.
        for (int n = 0; n < G::tunnel_limit; ++n)
            gre.TunnelRemove(n);
        read_passes(s, slots);
        ASSERT_NE(gre.Tunnel(4), nullptr);
        EXPECT_EQ(std::string(64, 'L'), gre.Tunnel(4)->label);
        EXPECT_EQ(2147483647, gre.Tunnel(4)->keepaliveRetry);
    });
}

TEST(GreRecords, CountAfterIdsZeroAndThreeAndImportFillsTheMissingSlots) {
    with_service([](qv::zel::service& s) {
        auto& gre = s.get_arena().gre;
        read_passes(s, {"l=a;i=0", "", "", "l=d;i=3", ""});
        gre.Finalise();
        // The count is the highest id plus one, not the number of tunnels: ids 0 and 3 give 4
        // although only two exist. A reader that walks that many slots therefore still reaches
        // slot 3.
        EXPECT_EQ("4", std::string(record(s, "gre-count")->peek()));
        for (int n : {1, 2, 4})
            EXPECT_EQ(record(s, "gre-tunn-" + std::to_string(n)), nullptr);
        gre.Import();
        for (int n = 0; n < G::tunnel_limit; ++n)
            EXPECT_NE(record(s, "gre-tunn-" + std::to_string(n)), nullptr) << n;
        // This compares addresses, not texts: Import must leave the very element the tunnel refers
        // to in place while it creates the ones for slots 1, 2 and 4.
        EXPECT_EQ(record(s, "gre-tunn-0"), &gre.Tunnel(0)->record())
            << "a tunnel keeps its own record";
    });
}

// ---- the manager

TEST(GreManager, FiveTunnelsTheFreedIdAndRestartsOfChangedTunnelsOnly) {
    // The limit is reached first, then id 2 is freed and must be the next one given out. The last
    // part starts all five tunnels and checks which of them a later Reload touches.
    with_service([](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& gre = s.get_arena().gre;
        for (int n = 0; n < G::tunnel_limit; ++n)
            EXPECT_EQ(n, gre.TunnelAdd("t" + std::to_string(n), true, unit_address,
                                       peer_address, "10.47." + std::to_string(n) + ".1", 24,
                                       ""));
        {
            captured_output out;
            EXPECT_EQ(-1, gre.TunnelAdd("sixth", true, "", "", "", 24, ""));
            EXPECT_EQ("GRE: Unable to create tunnel, limit exceeded\n", out.text());
        }
        EXPECT_TRUE(gre.ConfigChanged()) << "new tunnels start at the next reload";
        // Removing the same id twice must be harmless: the count drops from 5 to 4 once. The
        // registry entry, found at GRE_FIRST plus the id, goes together with the tunnel.
        gre.TunnelRemove(2);
        gre.TunnelRemove(2);
        EXPECT_EQ(4, gre.TunnelCount());
        EXPECT_EQ(nullptr, s.get_arena().interface_registry.find_interface(ifc::GRE_FIRST + 2));
        EXPECT_EQ(2, gre.TunnelAdd("again", true, unit_address, peer_address, "10.47.2.1", 24, ""));
        gre.Reload();
        EXPECT_FALSE(gre.ConfigChanged());
        for (int n = 0; n < G::tunnel_limit; ++n)
            EXPECT_TRUE(gre.Tunnel(n)->is_running()) << n;
        // Commands are collected from here to the comparison at the end, across two Reloads. The
        // first follows a change of debug alone, so any command it ran would show up as an extra
        // line in front of the expected list.
        commands.forget();
        gre.Tunnel(1)->debug = true;
        EXPECT_FALSE(gre.ConfigChanged()) << "debug is not a change";
        gre.Reload();
        gre.Tunnel(3)->Ttl(gre.Tunnel(3)->ttl);
        // Enabling a tunnel that is already enabled is not a change, unlike setting the same TTL:
        // the list below has commands for gre4 and none for gre1.
        gre.Tunnel(0)->Enabled(true);
        EXPECT_TRUE(gre.ConfigChanged()) << "the same TTL again is a change";
        gre.Reload();
        std::vector<std::string> const restart = {
            "ip link set dev gre4 down", "ip route del 10.47.3.0/24 dev gre4",
            "ip addr flush dev gre4",    "ip tunnel del gre4",
            "ip tunnel add gre4 remote 192.0.2.2 local 192.0.2.1 ttl 0",
            "ip link set gre4 up",       "ip addr add 10.47.3.1 dev gre4",
            "ip route add 10.47.3.0/24 dev gre4"};
        EXPECT_EQ(restart, commands.commands());
    });
}

// ---- the commands

// Each line fails at the kernel: no GRE device can exist here.  What
// iproute2 says then, by the line's start; a parser refusal says
// something else.
std::string kernel_refusal(std::string const& line) {
    std::string const device = line.substr(line.find("gre"), 4);
    if (line.rfind("ip tunnel add ", 0) == 0)
        return "add tunnel \"gre0\" failed: No such device";   // the mode from the name
    if (line.rfind("ip tunnel change ", 0) == 0)
        return "get tunnel \"" + device + "\" failed: No such device";
    if (line.rfind("ip tunnel del ", 0) == 0)
        return "delete tunnel \"" + device + "\" failed: No such device";
    if (line.rfind("ip addr flush ", 0) == 0)
        return "Device \"" + device + "\" does not exist.";
    // This covers what is left of the lines used here: ip link set, ip addr add, and ip route add
    // and del.
    return "Cannot find device \"" + device + "\"";
}

// One tunnel configuration and the commands expected at each step of its life. An interval of 0
// means no keepalive; debug_lines holds lines that must appear in the output, and an empty text
// asks for none.
struct command_row {
    char const* name;
    bool enabled;
    bool device_exists;
    char const* peer;
    char const* address;
    int interval;
    std::vector<std::string> start, up, down, stop;
    char const* debug_lines;
};

TEST(GreCommands, TheExactLinesOfStartUpDownAndStop) {
    std::vector<std::string> const added_up = {"ip link set gre1 up", "ip addr add 10.47.0.1 dev gre1",
                                               "ip route add 10.47.0.0/30 dev gre1"};
    std::vector<std::string> const stopped = {"ip route del 10.47.0.0/30 dev gre1",
                                              "ip addr flush dev gre1", "ip tunnel del gre1"};
    std::string const add = "ip tunnel add gre1 remote 192.0.2.2 local 192.0.2.1 ttl 64";
    std::string const down = "ip link set dev gre1 down";
    // The first list is taken by value, so added_up and the other shared lists stay unchanged for
    // the rows that use them again.
    auto join = [](std::vector<std::string> a, std::vector<std::string> const& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The interval decides where the up commands fall. With 0 they belong to the start, and the
    // later link.Set(true) runs nothing; with 10 the start adds the device and sets it down, and
    // they wait for link.Set(true). A peer replaces the network route with a point-to-point
    // address, so stopping has no route to delete either.
    command_row const rows[] = {
        {"disabled", false, false, "", "10.47.0.1", 0, {}, {}, {}, {}, ""},
        {"no keepalive: up at start", true, false, "", "10.47.0.1", 0, join({add}, added_up),
         {}, {down}, join({down}, stopped),
         "GRE t: Starting\nGRE t: Setting interface address to 10.47.0.1 with netmask 30\n"},
        {"keepalive: down until traffic", true, false, "", "10.47.0.1", 10, {add, down},
         added_up, {down}, join({down}, stopped), ""},
        {"with a peer: no route", true, false, "10.47.0.2", "10.47.0.1", 10, {add, down},
         {"ip link set gre1 up", "ip addr add 10.47.0.1 peer 10.47.0.2 dev gre1"}, {down},
         {down, "ip addr flush dev gre1", "ip tunnel del gre1"}, ""},
        {"the device exists", true, true, "", "10.47.0.1", 0,
         join({"ip tunnel change gre1 remote 192.0.2.2 local 192.0.2.1 ttl 64"}, added_up), {},
         {down}, join({down}, stopped), ""},
        {"no interface address", true, false, "", "", 10, {add, down}, {"ip link set gre1 up"},
         {down},
         {down, "ip route del 0.0.0.0/30 dev gre1", "ip addr flush dev gre1",
          "ip tunnel del gre1"},
         "GRE t: Cannot start tunnel, invalid interface address\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        with_service([&](qv::zel::service& s) {
            spawner commands;
            ASSERT_TRUE(commands.ready());
            // The probe must be in place before the first Reload, because it is what makes the
            // start find gre1 and issue "ip tunnel change" instead of "add". The registry owns the
            // probe after the move, so the name is inserted beforehand.
            if (r.device_exists) {
                auto table = std::make_unique<ifc::table_probe>();
                table->tunnels.insert("gre1");
                s.get_arena().interface_registry.use_probe(std::move(table));
            }
            auto& gre = s.get_arena().gre;
            ASSERT_EQ(0, gre.TunnelAdd("t", r.enabled, unit_address, peer_address, r.address, 30,
                                       r.peer));
            G::GreTunnel& t = *gre.Tunnel(0);
            t.Ttl(64);
            t.KeepaliveMaxIdleSecond(r.interval);
            t.debug = true;
            captured_output out;
            std::vector<std::vector<std::string>> ran;
            // Clearing the recorder before each action gives every step a list of its own, stored
            // in ran in the order of the calls.
            auto step = [&](auto action) {
                commands.forget();
                action();
                ran.push_back(commands.commands());
            };
            step([&] { gre.Reload(); });
            step([&] { t.keepalive().link.Set(true); });
            step([&] { t.keepalive().link.Set(false); });
            // The link is raised again only so that Stop meets a tunnel that is up; this step's
            // commands, ran[3], are not compared, and Stop's are therefore ran[4].
            step([&] { t.keepalive().link.Set(true); });
            step([&] { gre.Stop(); });
            EXPECT_EQ(r.start, ran[0]) << "Start";
            EXPECT_EQ(r.up, ran[1]) << "TunnelUp";
            EXPECT_EQ(r.down, ran[2]) << "TunnelDown";
            EXPECT_EQ(r.stop, ran[4]) << "Stop";
            std::istringstream wanted(r.debug_lines);
            for (std::string line; std::getline(wanted, line);)
                EXPECT_TRUE(has(out.text(), line + "\n")) << line;
            // A status of 0 would mean that the machine accepted a command and changed its own
            // network setup.
            for (auto const& run : commands.runs())
                EXPECT_NE(run.status, 0) << run.command;
        });
        // The tunnel commands name no mode: iproute2 takes it from the
        // "gre" prefix of the name (gre0 is the GRE base device).
        EXPECT_EQ("cannot determine tunnel mode (ipip, gre, vti or sit)\n",
                  output("ip tunnel add foo1 remote 192.0.2.2 local 192.0.2.1 ttl 64 2>&1"));
        for (auto const& lines : {r.start, r.up, r.down, r.stop})
            for (auto const& line : lines) {
                // The exit status checked above cannot tell a syntax error from a refusal by the
                // kernel, so the line is run once more with its error output captured and compared
                // in full.
                std::string const said = output(line + " 2>&1");
                EXPECT_EQ(kernel_refusal(line) + "\n", said) << line;
            }
    }
}

// Only tunnel 4 is enabled, so the first recorded line belongs to gre5. With the longest addresses
// and the smallest int, 11 characters long, as the TTL, that line has 79 characters.
TEST(GreCommands, TheLongestLineFitsTheCommandBuffer) {
    with_service([](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& gre = s.get_arena().gre;
        for (int n = 0; n < G::tunnel_limit; ++n)
            gre.TunnelAdd("t", n == 4, "255.255.255.255", "255.255.255.255", "255.255.255.255",
                          32, "255.255.255.255");
        // The smallest int is written as a subtraction because 2147483648 on its own does not fit
        // an int. The test needs the extra digit and sign, not a usable TTL.
        gre.Tunnel(4)->Ttl(-2147483647 - 1);
        gre.Reload();
        gre.Tunnel(4)->keepalive().link.Set(true);
        auto const ran = commands.commands();
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ("ip tunnel add gre5 remote 255.255.255.255 local 255.255.255.255 ttl -2147483648",
                  ran[0]);
        // With a peer no route follows the address, so the address command is the last one.
        EXPECT_EQ("ip addr add 255.255.255.255 peer 255.255.255.255 dev gre5", ran.back());
        gre.Stop();
    });
}

// ---- the registry entry and its events

TEST(GreEntry, LinkUpReachesTheRegistryAndTheFirewall) {
    reset_ports();
    with_service([](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& a = s.get_arena();
        auto& registry = a.interface_registry;
        s.read_config();
        a.firewall.start();
        registry.prepare_signaler();
        // Nothing may be waiting at this point; only then does the 1 returned after the Reload
        // prove that the tunnel's link woke the signaler.
        EXPECT_EQ(0, registry.check_signaler(0));
        ASSERT_EQ(0, a.gre.TunnelAdd("branch", true, unit_address, peer_address, "10.47.0.1", 30,
                                     ""));
        G::GreTunnel& t = *a.gre.Tunnel(0);
        ifc::data* e = registry.find_interface(ifc::GRE_FIRST);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ifc::interface_class::gre, e->cls);
        EXPECT_EQ("gre1", e->device_name);
        EXPECT_EQ("branch", e->display_name);
        EXPECT_TRUE(e->externally_managed);
        EXPECT_TRUE(e->route_by_device);
        EXPECT_FALSE(e->configurable);
        // The service state is 0 for a disabled tunnel, 1 for one whose link is up and 2 for one
        // that is enabled but not up; the test passes through 2, 1, 2 and 0.
        EXPECT_EQ(2, t.ServiceState()) << "enabled, not running";
        std::list<ifc::event_record> events;
        // Events left from adding the tunnel are drained here, so that the single event counted
        // after the Reload is the one for its link.
        registry.check();
        registry.pop_events(events);
        events.clear();
        {
            captured_output out;
            a.gre.Reload();   // interval 0: up at start
            EXPECT_NE(out.text().find("GRE branch: interface is up\n"), std::string::npos)
                << out.text();
        }
        EXPECT_EQ(ifc::UP, e->state);
        EXPECT_EQ(ifc::EVENT_STATE, e->pending_events);
        EXPECT_EQ(1, t.ServiceState());
        EXPECT_EQ(1, registry.check_signaler(0)) << "woken";
        EXPECT_EQ(0u, e->pending_events) << "taken by the evaluation";
        registry.pop_events(events);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(e, events.front().entry);
        EXPECT_EQ(ifc::EVENT_STATE, events.front().events);
        // No monitor runs in this test, so the rules are applied by hand each time the link has
        // changed.
        a.firewall.execute_firewall_rules();
        std::string const rules = output("iptables-save -t mangle");
        EXPECT_TRUE(has(rules, "-A extredm -i gre1 -j MARK --set-xmark 0x403/0xffffffff"))
            << rules;
        // A default route over the tunnel's entry names its device.
        {
            // The router's mutex is held just for the configuration; the block ends before the
            // route is executed.
            lum::os::mutex_guard g(a.router.mutex());
            a.router.default_route(0).Configure(true, ifc::GRE_FIRST, lum::tcpip::address());
        }
        commands.forget();
        a.router.execute_default_route();
        auto const routes = commands.commands();
        EXPECT_NE(std::find(routes.begin(), routes.end(), "route add default dev gre1 metric 0"),
                  routes.end());
        EXPECT_EQ("SIOCADDRT: No such device\n",
                  output("route add default dev gre1 metric 0 2>&1")) << "refused by the kernel";
        // Down: the tag goes at the next reload.
        t.keepalive().link.Set(false);
        EXPECT_EQ(ifc::DOWN, e->state);
        EXPECT_EQ(2, t.ServiceState());
        registry.check();
        a.firewall.execute_firewall_rules();
        EXPECT_FALSE(has(output("iptables-save -t mangle"), "-i gre1"));
        t.Enabled(false);
        EXPECT_EQ(0, t.ServiceState());
        a.gre.Stop();
    });
}

TEST(GreEntry, RemovingATunnelWhileItsUpEventIsQueued) {
    with_service([](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        auto& a = s.get_arena();
        auto& registry = a.interface_registry;
        ASSERT_EQ(0, a.gre.TunnelAdd("gone", true, unit_address, peer_address, "10.47.0.1", 30, ""));
        registry.check();
        std::list<ifc::event_record> events;
        registry.pop_events(events);
        a.gre.Reload();
        registry.check();
        EXPECT_EQ(1u, registry.queued());
        // A queued event refers to its registry entry by pointer, so one that stayed in the queue
        // after the removal would point to an entry that no longer exists.
        a.gre.TunnelRemove(0);
        EXPECT_EQ(0u, registry.queued()) << "its queued events go with it";
        EXPECT_EQ(nullptr, registry.find_interface(ifc::GRE_FIRST));
        registry.pop_events(events);
        EXPECT_TRUE(events.empty());
    });
}

struct sync_row {
    bool enabled;
    char const* peer;
    int prefix;
    char const* live_address;   // "" invalid
    char const* live_netmask;
};

TEST(GreEntry, AddressSync) {
    sync_row const rows[] = {
        {false, "", 24, "", ""},
        {true, "10.47.0.2", 24, "10.47.0.1", "255.255.255.255"},
        {true, "", 0, "10.47.0.1", "0.0.0.0"},
        {true, "", 24, "10.47.0.1", "255.255.255.0"},
        {true, "", 32, "10.47.0.1", "255.255.255.255"},
        {true, "0.0.0.0", 30, "10.47.0.1", "255.255.255.252"},
    };
    with_service([&](qv::zel::service& s) {
        auto& gre = s.get_arena().gre;
        ASSERT_EQ(0, gre.TunnelAdd("t", true, "", "", "", 24, ""));
        G::GreTunnel& t = *gre.Tunnel(0);
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.peer) + " /" + std::to_string(r.prefix));
            // The rows share one tunnel, so each Setup also has to replace what the row before it
            // left in the entry.
            t.Setup("t", r.enabled, unit_address, peer_address, "10.47.0.1", r.prefix, r.peer);
            ifc::data const& e = t.entry();
            EXPECT_EQ(*r.live_address != 0, e.live_address.is_valid());
            EXPECT_EQ(*r.live_netmask != 0, e.live_netmask.is_valid());
            if (*r.live_address) {
                EXPECT_EQ(r.live_address, e.live_address.get_address_str());
                EXPECT_EQ(r.live_netmask, e.live_netmask.get_address_str());
            }
        }
        t.Enabled(false);
        EXPECT_FALSE(t.entry().live_address.is_valid()) << "disabling clears it";
        // Enabling alone brings the address back, so disabling clears the live copy in the entry
        // and not the configured address.
        t.Enabled(true);
        EXPECT_EQ("10.47.0.1", t.entry().live_address.get_address_str());
    });
}

// ---- in the running service

TEST(GreService, TunnelsSurviveARestartStartWithTheServiceAndChangesApplyInTheMonitor) {
    reset_ports();
    with_service([](qv::zel::service& s) {
        s.read_config();
        auto& gre = s.get_arena().gre;
        ASSERT_EQ(0, gre.TunnelAdd("hq", true, unit_address, peer_address, "10.47.0.1", 30, ""));
        ASSERT_EQ(1, gre.TunnelAdd("depot", true, unit_address, peer_address, "10.47.1.1", 30,
                                   "10.47.1.2"));
        gre.Tunnel(1)->KeepaliveMaxIdleSecond(10);
        gre.Tunnel(1)->KeepaliveRetry(2);
        ASSERT_TRUE(s.write_config());
    });
    // The second service must begin with the flash the first one wrote; keep_flash preserves it
    // between the two with_service calls.
    service_options again;
    again.keep_flash = true;
    with_service(again, [](qv::zel::service& s) {
        spawner commands;
        ASSERT_TRUE(commands.ready());
        lum::test::start_service(s);
        auto& gre = s.get_arena().gre;
        {
            // The service is running from here on, so the tunnels are read and added under the
            // manager's mutex. Each guard ends with its block, before the test waits for something
            // the monitor has to do.
            lum::os::mutex_guard held(gre.mutex());
            ASSERT_EQ(2, gre.TunnelCount());
            EXPECT_EQ("hq", gre.Tunnel(0)->label);
            EXPECT_EQ("10.47.1.2", gre.Tunnel(1)->interfacePeerIp.get_address_str());
            EXPECT_EQ(2, gre.Tunnel(1)->keepaliveRetry);
        }
        auto ran = [&](std::string const& line) {
            for (auto const& c : commands.commands())
                if (c == line)
                    return true;
            return false;
        };
        // These two are checked without waiting: the stored tunnels must have been started by the
        // time start_service returns, unlike gre3 further down.
        EXPECT_TRUE(ran("ip tunnel add gre1 remote 192.0.2.2 local 192.0.2.1 ttl 0"));
        EXPECT_TRUE(ran("ip tunnel add gre2 remote 192.0.2.2 local 192.0.2.1 ttl 0"));
        // hq has no keepalive: up at start; the monitor passes its event to
        // the firewall, which tags gre1 by its class.
        EXPECT_TRUE(eventually([] {
            return has(output("iptables-save -t mangle"), "-A extredm -i gre1 -j MARK");
        }));
        // The check for gre2 comes after gre1's rule has appeared; made earlier, it would pass
        // simply because no rules had been written yet. The interval of 10 stored for gre2 is what
        // keeps it down.
        EXPECT_FALSE(has(output("iptables-save -t mangle"), "-i gre2")) << "down until traffic";
        // A tunnel added now starts at the monitor's next cycle.
        {
            lum::os::mutex_guard held(gre.mutex());
            ASSERT_EQ(2, gre.TunnelAdd("new", true, unit_address, peer_address, "", 24, ""));
        }
        EXPECT_TRUE(eventually([&] {
            return ran("ip tunnel add gre3 remote 192.0.2.2 local 192.0.2.1 ttl 0");
        }));
        // The Reload that started gre3 has also cleared the change mark, so a later cycle has no
        // reason to restart it.
        EXPECT_FALSE(gre.ConfigChanged());
    });
}

}  // namespace
}  // namespace lum::test::gre
