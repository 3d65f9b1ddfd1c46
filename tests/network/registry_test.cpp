// The registry on a service of its own: lookups, defaults, shared record
// keys, replacing and taking away entries (also while the monitor hands
// events out), the loopback check, evaluation through a table of answers,
// the event socket, the DHCP information file and the resolver file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <thread>

#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/interface/loopback_check.h"
#include "support/checks.h"
#include "network/support.h"

using namespace qv::zel::interface;
using namespace lum::test::network;
using lum::tcpip::address;
using lum::test::captured_output;
using lum::test::eventually;
using lum::test::read_file;

namespace {

manager& registry(qv::zel::service& s) { return s.get_arena().interface_registry; }

// Answers for a device that is up, running and addressed.
table_probe::device up_device(char const* a, char const* mask) {
    // The answers are optional values. A test resets one of them to make that single request fail
    // while the others go on working.
    table_probe::device d;
    d.flags = 0x1043;   // up, broadcast, running, multicast
    d.address = address(a);
    d.netmask = address(mask);
    d.hardware = mac_address{2, 0, 0x5e, 1, 2, 3};
    return d;
}

// A table of answers that counts the evaluations made through it.
class counting_probe : public table_probe {
public:
    // open() is const, hence the mutable counter. An evaluation opens the requests once per entry,
    // so a check over two active entries counts two.
    std::unique_ptr<requests> open() const override {
        ++opens;
        return table_probe::open();
    }
    mutable std::atomic<int> opens{0};
};

// Popping also frees the entries deleted before it, so pointers to deleted entries kept from an
// earlier call must not be used after this one.
std::list<event_record> popped(manager& m) {
    std::list<event_record> events;
    m.pop_events(events);
    return events;
}

}  // namespace

TEST(Registry, DefaultsOfTheBrand) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* lan = m.find_interface(LAN);
        data* loopback = m.find_interface(LOOPBACK);
        ASSERT_TRUE(lan && loopback);
        EXPECT_EQ(lan->display_name, "LAN");
        EXPECT_EQ(lan->device_name, "eth0");
        EXPECT_EQ(lan->mode, MODE_STATIC);
        EXPECT_EQ(lan->address, address("10.10.10.10"));
        EXPECT_EQ(lan->gateway, address("10.10.10.1"));
        EXPECT_EQ(lan->netmask, address("255.255.255.0"));
        EXPECT_TRUE(lan->use_dns);
        EXPECT_EQ(loopback->device_name, "lo");
        EXPECT_EQ(loopback->mode, MODE_OFF);
        EXPECT_FALSE(loopback->use_dns);
        EXPECT_TRUE(lan->configurable && loopback->configurable);
        EXPECT_EQ(m.find_interface(WAN_PORT), nullptr) << "no WAN port on this unit";
        // LAN and Loopback are the whole registry here: the other ids have no entry until
        // something registers them.
        EXPECT_EQ(m.get_data().size(), 2u);
    });
}

// The WAN port's flag registers it on eth1; the self test marks the
// reserved id 1 inactive, which changes nothing.
TEST(Registry, WanPortOfTheFactoryFlag) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        data* wan = registry(s).find_interface(WAN_PORT);
        ASSERT_NE(wan, nullptr);
        EXPECT_EQ(wan->display_name, "WAN");
        EXPECT_EQ(wan->device_name, "eth1");
        EXPECT_EQ(wan->cls, interface_class::wan);
        EXPECT_TRUE(wan->configurable);
        EXPECT_EQ(wan->mode, MODE_OFF);
        // Runs the self test in the middle of the test, so the lookup that follows sees the
        // registry as that test leaves it.
        s.post();
        EXPECT_EQ(registry(s).find_interface(CELLULAR), nullptr);
    });
}

TEST(Registry, LookupsAndValidation) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* ssl = m.register_interface(SSL_VPN, "SSL VPN", "tun0", interface_class::vpn, false);
        aggregate_interface any_ipsec;
        any_ipsec.name = "Any IPsec";
        any_ipsec.pattern = "ipsec+";
        any_ipsec.id = IPSEC_FIRST;
        for (int id = IPSEC_FIRST; id <= IPSEC_LAST; ++id) {
            data* e = m.register_interface(id, "IPsec", "ipsec+", interface_class::vpn, false);
            // This link is what separates the IPsec entries from the DSL ones below. Both groups
            // are inactive, but validation accepts an inactive entry that belongs to an aggregate
            // and rejects one that stands alone.
            e->aggregate = &any_ipsec;
            e->active = false;
            any_ipsec.members.push_back(e);
        }
        for (int id = DSL_FIRST; id <= DSL_LAST; ++id)
            m.set_active(m.register_interface(id, "DSL", "xxx", interface_class::wan, false)->id,
                         false);
        // Registering the reserved id leaves no entry behind, as the lookup below shows.
        m.register_interface(NONE, "none", "none0", interface_class::local, false);

        EXPECT_EQ(m.find_interface(NONE), nullptr) << "50 is never an entry";
        EXPECT_EQ(m.find_interface(4), nullptr);
        // Validation and lookup differ: NONE and 60 are valid without having an entry, whereas 4,
        // which has none either, is not.
        EXPECT_TRUE(m.validate_interface(NONE));
        EXPECT_TRUE(m.validate_interface(60));
        EXPECT_TRUE(m.validate_interface(IPSEC_FIRST)) << "an inactive aggregate member";
        EXPECT_FALSE(m.validate_interface(DSL_FIRST)) << "an inactive plain entry";
        EXPECT_TRUE(m.validate_interface(LAN));
        EXPECT_FALSE(m.validate_interface(4));
        m.set_active(4, false);   // unknown: nothing

        // The text is tried as an id number and as a display name with either flag value. The
        // upper-case constant name, such as SSL_VPN, is recognised only when the flag is true. A
        // number that names no entry, such as 50, gives null.
        EXPECT_EQ(m.find_and_update_interface("3", false), ssl);
        EXPECT_EQ(m.find_and_update_interface("3", true), ssl);
        EXPECT_EQ(m.find_and_update_interface("SSL_VPN", true), ssl);
        EXPECT_EQ(m.find_and_update_interface("SSL_VPN", false), nullptr);
        EXPECT_EQ(m.find_and_update_interface("SSL VPN", false), ssl);
        EXPECT_EQ(m.find_and_update_interface("ssl_vpn", true), nullptr) << "upper case only";
        EXPECT_EQ(m.find_and_update_interface("LOOPBACK", true), m.find_interface(LOOPBACK));
        EXPECT_EQ(m.find_and_update_interface("50", false), nullptr);
        EXPECT_EQ(m.find_and_update_interface("Nothing", false), nullptr);

        // Inactive entries are counted as well: SSL VPN and eight IPsec members make 9, and the
        // eight DSL entries make 8, since this unit has no WAN port.
        EXPECT_EQ(m.count_class(interface_class::vpn), 9);
        EXPECT_EQ(m.count_class(interface_class::wan), 8);
        EXPECT_EQ(m.count_class(interface_class::gre), 0);
        EXPECT_EQ(m.get_class_member(interface_class::local, 1), m.find_interface(LOOPBACK));
        // Positions start at 0 and follow the ids, so SSL VPN with id 3 comes before the IPsec
        // members. With nine entries position 8 is the last, and 9 gives null.
        EXPECT_EQ(m.get_class_member(interface_class::vpn, 0), ssl);
        EXPECT_EQ(m.get_class_member(interface_class::vpn, 1), m.find_interface(IPSEC_FIRST));
        EXPECT_EQ(m.get_class_member(interface_class::vpn, 9), nullptr);

        EXPECT_FALSE(m.interfaces_in_error());
        // Only entries that the user can configure raise the common error. SSL VPN was registered
        // with that flag false, so its own error does not show; LAN's does.
        ssl->in_error = true;
        EXPECT_FALSE(m.interfaces_in_error()) << "not user-configurable";
        m.find_interface(LAN)->in_error = true;
        EXPECT_TRUE(m.interfaces_in_error());
    });
}

// Shared display names: the first registrant's record is stored, the
// others keep their settings in memory only, and nothing overwrites it.
TEST(Registry, SharedRecordKeys) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        auto& store = s.get_arena().config;
        for (int id = DSL_FIRST; id <= DSL_LAST; ++id)
            m.register_interface(id, "DSL", "xxx", interface_class::wan, false);
        for (int id = PPTP_L2TP_FIRST; id <= PPTP_L2TP_LAST; ++id)
            m.register_interface(id, "XXX", "ppp", interface_class::vpn, false);
        for (int id = GRE_FIRST; id <= GRE_LAST; ++id)
            m.register_interface(id, "", "gre", interface_class::gre, false);
        // The key is "iface-" followed by the display name, so the GRE entries with their empty
        // name share the bare "iface-". The store points at the record inside the first entry that
        // took the key.
        EXPECT_EQ(store.get("iface-DSL"), &m.find_interface(DSL_FIRST)->record);
        EXPECT_EQ(store.get("iface-XXX"), &m.find_interface(PPTP_L2TP_FIRST)->record);
        EXPECT_EQ(store.get("iface-"), &m.find_interface(GRE_FIRST)->record);
        for (int id : {DSL_FIRST + 1, int(DSL_LAST), int(PPTP_L2TP_LAST), GRE_FIRST + 2})
            EXPECT_FALSE(m.find_interface(id)->record_stored()) << id;

        // The two entries get opposite values so that the saved text shows whose record was
        // written: d=0 is the first entry's setting.
        m.find_interface(DSL_FIRST)->use_dns = false;
        m.find_interface(DSL_LAST)->use_dns = true;
        ASSERT_TRUE(s.write_config());
        EXPECT_STREQ(store.get("iface-DSL")->peek(),
                     "m=0;d=0;i=0.0.0.0;n=255.255.255.0;g=0.0.0.0;t=1500");
        // a fresh read gives every entry of the name what the first saved
        m.find_interface(DSL_FIRST)->use_dns = true;
        ASSERT_TRUE(store.read(std::cout, false));
        // After the read and this update the first entry is back at the saved d=0, over the true
        // set just before. The last entry has no stored record of its own, so its value stays.
        m.update();
        EXPECT_FALSE(m.find_interface(DSL_FIRST)->use_dns);
        EXPECT_TRUE(m.find_interface(DSL_LAST)->use_dns) << "kept in memory";
    });
}

// An id registered twice is reported, and the old entry goes as a
// deleted one does: its record's key and its events with it.
TEST(Registry, RegisteringAnIdAgain) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        m.set_active(LAN, false);   // only the entries of the test are evaluated
        m.set_active(LOOPBACK, false);
        data* old = m.register_interface(GRE_FIRST, "Tunnel A", "gre1", interface_class::gre, false);
        // With this set, check() takes the posted events as they are and asks the kernel nothing,
        // so no real gre1 device is needed to get an event into the queue.
        old->externally_managed = true;
        old->pending_events = EVENT_STATE;
        m.check();
        ASSERT_EQ(m.queued(), 1u);
        // The second registration prints an assertion. The capture has to be in place before it,
        // or the text would go to the test's own output.
        captured_output out;
        data* fresh = m.register_interface(GRE_FIRST, "Tunnel A", "gre1", interface_class::gre,
                                           false);
        EXPECT_NE(out.text().find("ASSERT FAILED: \t../interface:"), std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find(" register_interface(...)"), std::string::npos);
        EXPECT_EQ(m.find_interface(GRE_FIRST), fresh);
        EXPECT_TRUE(fresh->record_stored()) << "the key came free";
        EXPECT_EQ(m.queued(), 0u) << "the old entry's events went with it";
        // The replaced entry may still be read here because it is freed at the next pop. This
        // check must therefore stand before the popped() call that follows.
        EXPECT_EQ(old->display_name, "Tunnel A") << "not freed before the next pop";
        EXPECT_TRUE(popped(m).empty());
    });
}

// A deleted entry leaves at once (record, events); it is freed only at
// the next pop, so the events handed out before stay readable.
TEST(Registry, DeletingAnEntry) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        m.set_active(LAN, false);   // only the entries of the test are evaluated
        m.set_active(LOOPBACK, false);
        auto& store = s.get_arena().config;
        data* gre = m.register_interface(GRE_FIRST, "Tunnel A", "gre1", interface_class::gre,
                                         false);
        gre->externally_managed = true;
        gre->pending_events = EVENT_STATE;
        m.check();
        // This list is kept to the end of the test and stands for a receiver that is still working
        // on an event when its entry is deleted.
        auto handed_out = popped(m);
        ASSERT_EQ(handed_out.size(), 1u);
        // A second event is posted and left in the queue, so that the deletion meets one record
        // already handed out and one still waiting. The waiting one must vanish and the other must
        // stay readable.
        gre->pending_events = EVENT_ADDRESS;
        m.check();
        ASSERT_EQ(m.queued(), 1u);

        m.delete_interface(GRE_FIRST);
        m.delete_interface(GRE_FIRST + 1);   // never registered: nothing
        EXPECT_EQ(m.find_interface(GRE_FIRST), nullptr);
        EXPECT_EQ(store.get("iface-Tunnel A"), nullptr);
        EXPECT_EQ(m.queued(), 0u);
        EXPECT_EQ(handed_out.front().entry->display_name, "Tunnel A");
        EXPECT_EQ(handed_out.front().events, EVENT_STATE);
        // Registering at once gets the record key back although the old entry is not freed yet:
        // the key is given up at the deletion, not at the pop.
        data* again = m.register_interface(GRE_FIRST, "Tunnel A", "gre1", interface_class::gre,
                                           false);
        EXPECT_TRUE(again->record_stored());
        // This pop frees the deleted entry, so handed_out may not be read after it.
        EXPECT_TRUE(popped(m).empty());
    });
}

// The web thread takes GRE entries away and back while their owner posts
// events and the monitor evaluates and hands them out: every record
// handed out stays whole until the next pop (ASan sees any use after
// free).
TEST(Registry, DeletingWhileEventsAreHandedOut) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        auto make = [&](int id) {
            data* e = m.register_interface(id, "Tunnel", "gre", interface_class::gre, false);
            e->externally_managed = true;
            return e;
        };
        // All ids exist before the threads start, so the owner and the monitor have work from
        // their first round.
        for (int id = GRE_FIRST; id <= GRE_LAST; ++id)
            make(id);
        std::atomic<bool> done{false};
        std::atomic<long> handed{0};
        std::thread monitor([&] {
            std::list<event_record> events;
            while (!done) {
                m.check();
                // Popping again into the same list ends the life of the records from the last
                // round. The loop below has finished with them by then, which is the rule that
                // receivers must keep.
                m.pop_events(events);
                for (auto const& r : events) {
                    // what an event's receivers read of its entry
                    handed += r.entry->display_name.size() == 6 && r.entry->cls == interface_class::gre;
                    // Yielding between the two reads gives the deleting thread a chance to run
                    // while a record is half used. A whole record adds two to the counter, one for
                    // each read.
                    std::this_thread::yield();
                    handed += r.entry->device_name == "gre";
                }
            }
        });
        std::thread owner([&] {
            while (!done) {
                {
                    // The registry's mutex is taken first and the entry's lock inside it. The
                    // events are added with |= so that bits posted earlier and not yet taken are
                    // kept.
                    lum::os::mutex_guard g(m.mutex());
                    for (int id = GRE_FIRST; id <= GRE_LAST; ++id)
                        if (data* e = m.find_interface(id)) {
                            lum::os::mutex_guard held(e->lock);
                            e->pending_events |= EVENT_STATE;
                        }
                }
                std::this_thread::yield();
            }
        });
        // at least 2,000 rounds, and on until the monitor has handed out
        // a good many records meanwhile (a loaded machine may give it few)
        constexpr long enough = 500;
        // At least 2000 rounds are run, then more until the counter reaches 500, which is 250
        // whole records. The upper bound ends the loop if the monitor gets nowhere, and the check
        // after the joins then fails instead of the test hanging.
        for (long round = 0; round < 2000 || (handed < enough && round < 10000000); ++round) {
            // With five GRE ids the remainder runs from 0 to 4, so the entries are replaced in
            // turn.
            int const id = GRE_FIRST + round % (GRE_LAST - GRE_FIRST + 1);
            m.delete_interface(id);
            make(id);
        }
        done = true;
        monitor.join();
        owner.join();
        EXPECT_GE(handed.load(), enough);
        // Every deletion in the loop was followed by a registration of the same id, so all five
        // entries are there at the end.
        EXPECT_EQ(m.count_class(interface_class::gre), 5);
    });
}

// The loopback check: applied mode x use_loopback x bind address.
TEST(Registry, LoopbackCheck) {
    with_service([](qv::zel::service& s) {
        data* loopback = registry(s).find_interface(LOOPBACK);
        // The address is set by hand and no check is run, so the table does not depend on the
        // state of the real lo device.
        loopback->live_address = address("127.0.0.1");
        address const unset, zero("0.0.0.0"), equal("127.0.0.1"), other("10.1.1.1");
        struct row {
            int line;
            std::uint32_t applied_mode;
            bool use_loopback;
            address bind;
            bool changed;
            address after;
            char const* printed;
        } const rows[] = {
            {__LINE__, MODE_OFF, true, unset, true, equal, "X: Loopback interface has changed address\n"},
            {__LINE__, MODE_OFF, true, zero, true, equal, "X: Loopback interface has changed address\n"},
            {__LINE__, MODE_OFF, true, equal, true, unset, "X: Loopback interface has been unconfigured\n"},
            {__LINE__, MODE_OFF, true, other, true, unset, "X: Loopback interface has been unconfigured\n"},
            {__LINE__, MODE_STATIC, true, unset, true, equal, "X: Loopback interface has changed address\n"},
            {__LINE__, MODE_STATIC, true, zero, true, equal, "X: Loopback interface has changed address\n"},
            {__LINE__, MODE_STATIC, true, equal, false, equal, ""},
            {__LINE__, MODE_STATIC, true, other, true, equal, "X: Loopback interface has changed address\n"},
            {__LINE__, MODE_DHCP, true, other, false, other, "ASSERT FAILED"},
            {__LINE__, 3, true, other, false, other, ""},
            {__LINE__, 3, true, unset, false, unset, ""},
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            loopback->applied_mode = r.applied_mode;
            // The function changes the address it is given, so it works on a copy and the row
            // stays constant.
            address bind = r.bind;
            captured_output out;
            EXPECT_EQ(LoopbackIpCheck(s.get_arena(), "X: ", true, r.use_loopback, bind), r.changed);
            EXPECT_EQ(bind, r.after);
            // A row without text demands complete silence. For the others only the beginning is
            // compared, because the assertion's output goes on after the words in the table.
            if (*r.printed == '\0') {
                EXPECT_EQ(out.text(), "");
            } else {
                EXPECT_EQ(out.text().substr(0, std::string(r.printed).size()), r.printed);
            }
        }
        // not using the loopback: whatever its mode
        struct unused_row {
            address bind;
            bool changed;
            char const* printed;
        } const unused[] = {
            {unset, false, ""},
            {zero, false, ""},
            {equal, true, "X: no longer using Loopback\n"},
            {other, true, "X: no longer using Loopback\n"},
        };
        // The result must be the same for all four modes: once the loopback is not used, a bound
        // address is cleared and an unbound one is left as it was.
        for (std::uint32_t mode : {0u, 1u, 2u, 3u}) {
            loopback->applied_mode = mode;
            for (auto const& r : unused) {
                address b = r.bind;
                captured_output out;
                EXPECT_EQ(LoopbackIpCheck(s.get_arena(), "X: ", true, false, b), r.changed);
                EXPECT_EQ(b, r.changed ? unset : r.bind);
                EXPECT_EQ(out.text(), r.printed);
            }
        }
        // report false prints nothing
        address b = other;
        captured_output out;
        loopback->applied_mode = MODE_STATIC;
        // The last argument is changed just as with reporting on; the flag affects the printing
        // alone.
        EXPECT_TRUE(LoopbackIpCheck(s.get_arena(), "X: ", false, true, b));
        EXPECT_EQ(out.text(), "");
    });
}

// What the kernel cannot be made to show: failing requests read as down
// and 0.0.0.0; no socket, no change at all.
TEST(Registry, EvaluationThroughATableOfAnswers) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        auto owned = std::make_unique<table_probe>();
        // The reference is taken before the table moves into the registry. The registry owns it
        // from then on, and the test goes on changing the answers through this reference.
        table_probe& kernel = *owned;
        m.use_probe(std::move(owned));
        data& lan = *m.find_interface(LAN);
        // With Loopback inactive a check evaluates LAN alone, so the queue holds at most one
        // record per check here.
        m.set_active(LOOPBACK, false);

        kernel.devices["eth0"] = up_device("10.10.10.10", "255.255.255.0");
        m.check();
        auto events = popped(m);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().entry, &lan);
        EXPECT_EQ(events.front().events, EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK);
        EXPECT_EQ(lan.live_mac, (mac_address{2, 0, 0x5e, 1, 2, 3}));

        // The rows build on each other: every change is applied to the device as the row before
        // left it. After the address, the netmask and the flags have been reset in turn, the fifth
        // row restores all of them and so raises three events together.
        struct row {
            int line;
            std::function<void(table_probe::device&)> change;
            std::uint32_t events;
            std::uint32_t state;
            char const* live_address;
            char const* live_netmask;
        } const rows[] = {
            {__LINE__, [](auto&) {}, 0, UP, "10.10.10.10", "255.255.255.0"},
            {__LINE__, [](auto& d) { d.address.reset(); }, EVENT_ADDRESS, UP, "0.0.0.0", "255.255.255.0"},
            {__LINE__, [](auto& d) { d.netmask.reset(); }, EVENT_NETMASK, UP, "0.0.0.0", "0.0.0.0"},
            {__LINE__, [](auto& d) { d.flags.reset(); }, EVENT_STATE, DOWN, "0.0.0.0", "0.0.0.0"},
            {__LINE__, [](auto& d) { d = up_device("10.10.10.10", "255.255.255.0"); },
             EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK, UP, "10.10.10.10", "255.255.255.0"},
            // up but not running
            {__LINE__, [](auto& d) { d.flags = 0x1003; }, EVENT_STATE, DOWN, "10.10.10.10", "255.255.255.0"},
            {__LINE__, [](auto& d) { d.flags = 0x1043; }, EVENT_STATE, UP, "10.10.10.10", "255.255.255.0"},
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            r.change(kernel.devices["eth0"]);
            m.check();
            events = popped(m);
            // Without a change nothing is queued, so an empty list stands for no events.
            EXPECT_EQ(events.empty() ? 0u : events.front().events, r.events);
            EXPECT_EQ(lan.state, r.state);
            EXPECT_EQ(lan.live_address.get_address_str(), r.live_address);
            EXPECT_EQ(lan.live_netmask.get_address_str(), r.live_netmask);
        }

        // in error: applied mode not off and down or unaddressed
        lan.applied_mode = MODE_STATIC;
        m.check();
        EXPECT_FALSE(lan.in_error);
        kernel.devices["eth0"].netmask.reset();
        m.check();
        EXPECT_TRUE(lan.in_error);
        // The device is as broken as before; the mode alone decides that this is no error.
        lan.applied_mode = MODE_OFF;
        m.check();
        EXPECT_FALSE(lan.in_error);
        // The events of these checks are thrown away so that the empty queue expected below speaks
        // for the failing socket alone.
        popped(m);

        // no socket: nothing read, nothing changes
        kernel.devices.erase("eth0");
        // The device is removed too, so any answer that was read would turn the entry down. The
        // state staying UP shows that the check stopped before reading.
        kernel.socket_fails = true;
        m.check();
        EXPECT_TRUE(popped(m).empty());
        EXPECT_EQ(lan.state, UP);
        kernel.socket_fails = false;
        m.check();
        // The netmask event is missing because the netmask was already lost before the socket
        // failed; only the state and the address change now.
        EXPECT_EQ(popped(m).front().events, EVENT_STATE | EVENT_ADDRESS);
        EXPECT_EQ(lan.live_mac, mac_address{}) << "a failed read leaves no address";
    });
}

// An owner's posted events are taken as they are, with their log line.
TEST(Registry, ExternallyManagedEntries) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        data* gre = m.register_interface(GRE_FIRST, "Tunnel A", "gre1", interface_class::gre, false);
        gre->externally_managed = true;
        m.check();
        // LAN and Loopback are active and may have queued events of their own, so the test looks
        // for the GRE entry and does not expect an empty queue.
        for (auto const& r : popped(m))
            EXPECT_NE(r.entry, gre) << "nothing posted, nothing read of the kernel";
        {
            // An owner posts under the entry's lock, which keeps the check from taking the events
            // while they are being written.
            lum::os::mutex_guard held(gre->lock);
            gre->pending_events = EVENT_STATE | EVENT_GATEWAY;
        }
        m.check();
        auto events = popped(m);
        auto it = std::find_if(events.begin(), events.end(),
                               [&](event_record const& r) { return r.entry == gre; });
        ASSERT_NE(it, events.end());
        EXPECT_EQ(it->events, EVENT_STATE | EVENT_GATEWAY);
        EXPECT_EQ(gre->pending_events, 0u);
        gre->active = false;
        gre->pending_events = EVENT_STATE;
        m.check();
        // The events of an inactive entry are neither taken nor dropped; they stay posted on the
        // entry.
        EXPECT_EQ(gre->pending_events, EVENT_STATE) << "inactive: not evaluated";
    });
}

// Any number of wake-ups that came together make one check.
TEST(Registry, EventSocketWakeUps) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        auto owned = std::make_unique<counting_probe>();
        counting_probe& kernel = *owned;
        m.use_probe(std::move(owned));
        // Creates and binds the socket. It must exist before the wake-ups are sent, as one sent
        // with nobody listening is lost.
        m.prepare_signaler();
        ASSERT_TRUE(exists("/tmp/ifaceev"));
        // A time of 0 does not wait: it returns at once with 0 because nothing has been sent yet.
        EXPECT_EQ(m.check_signaler(0), 0);
        for (int i = 0; i < 10; ++i)
            manager::wake_signaler();
        EXPECT_EQ(m.check_signaler(2000), 1);
        // Two active entries give two openings per check. Ten separate checks would have given
        // twenty.
        EXPECT_EQ(kernel.opens.load(), 2) << "one check over LAN and Loopback";
        EXPECT_EQ(m.check_signaler(0), 0) << "all ten were read";
        // any datagram counts; its content is not read
        EXPECT_EQ(sh("printf 'a longer datagram than eight bytes' | socat -u STDIN "
                     "UNIX-SENDTO:/tmp/ifaceev"),
                  0);
        EXPECT_EQ(m.check_signaler(2000), 1);
        EXPECT_EQ(m.check_signaler(0), 0);

        // a wake-up from another thread ends a long wait at once
        std::atomic<bool> waiting{false};
        // The waker may run before the wait has really begun. That does no harm: the datagram then
        // stays queued in the bound socket and ends the wait as soon as it starts.
        std::thread waker([&] {
            while (!waiting)
                std::this_thread::yield();
            manager::wake_signaler();
        });
        waiting = true;
        auto const began = std::chrono::steady_clock::now();
        // The wait allowed here is ten times the limit checked below, so returning within the
        // limit can only come from the wake-up and not from the time running out.
        int const woke = m.check_signaler(10 * lum::test::patience_ms);   // far beyond the bound
        waker.join();
        EXPECT_EQ(woke, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - began,
                  std::chrono::milliseconds(lum::test::patience_ms));
    });
}

// A path the socket cannot be bound to: one line per try, and the socket
// comes back once the path is free.
TEST(Registry, EventSocketThatCannotBeBound) {
    with_service([](qv::zel::service& s) {
        manager& m = registry(s);
        ::unlink("/tmp/ifaceev");
        // A directory at the path can be neither unlinked nor bound over, so every attempt to set
        // up the socket fails.
        ASSERT_EQ(::mkdir("/tmp/ifaceev", 0755), 0);
        {
            captured_output out;
            // The update makes one attempt and each check_signaler call one more, which gives the
            // three lines expected.
            m.update();
            EXPECT_EQ(m.check_signaler(1), 0);
            EXPECT_EQ(m.check_signaler(1), 0);
            EXPECT_EQ(out.text(), "IFACES: failed to set up event socket.\n"
                                  "IFACES: failed to set up event socket.\n"
                                  "IFACES: failed to set up event socket.\n");
        }
        ASSERT_EQ(::rmdir("/tmp/ifaceev"), 0);
        captured_output out;
        manager::wake_signaler();   // nobody there: lost
        // This call finds no socket and sets it up again, now without an error line. It returns 0
        // because the wake-up before it had nowhere to go; the next one arrives.
        EXPECT_EQ(m.check_signaler(1), 0);
        manager::wake_signaler();
        EXPECT_EQ(m.check_signaler(2000), 1);
        EXPECT_EQ(out.text(), "");
    });
}

// The information file of a DHCP entry's device is read at its events.
TEST(Registry, DhcpInformationFile) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = registry(s);
        data& wan = *m.find_interface(WAN_PORT);
        unsigned long events = 0;
        std::remove("/etc/config/dhcpcd-eth1.info");
        // Without a file the call leaves both the events and the entry untouched.
        m.extract_dhcp_info(wan, events);
        EXPECT_EQ(events, 0u);
        EXPECT_EQ(wan.dns_servers[0], address());

        write_file("/etc/config/dhcpcd-eth1.info",
                   "DNS=192.0.2.53,192.0.2.54\nDOMAIN=wan.example\nGATEWAY=192.0.2.1\n");
        m.extract_dhcp_info(wan, events);
        // The servers and the domain changed too, but the gateway is the only one of them that
        // raises an event.
        EXPECT_EQ(events, EVENT_GATEWAY);
        EXPECT_EQ(wan.dns_servers[0], address("192.0.2.53"));
        EXPECT_EQ(wan.dns_servers[1], address("192.0.2.54"));
        EXPECT_EQ(wan.domain, "wan.example");
        EXPECT_EQ(wan.live_gateway, address("192.0.2.1"));

        // This file has no gateway, one server in place of two, and a key that merely ends in
        // DOMAIN. What it does not name keeps its earlier value, and NISDOMAIN must not be taken
        // for DOMAIN.
        write_file("/etc/config/dhcpcd-eth1.info", "DNS=192.0.2.60\nNISDOMAIN=nis.example\n");
        // Cleared so that the gateway event of the previous call cannot be mistaken for one of
        // this call.
        events = 0;
        m.extract_dhcp_info(wan, events);
        EXPECT_EQ(events, 0u);
        EXPECT_EQ(wan.dns_servers[0], address("192.0.2.60"));
        EXPECT_EQ(wan.dns_servers[1], address("192.0.2.54")) << "kept";
        EXPECT_EQ(wan.domain, "wan.example");

        // the event of a DHCP entry reads it, and the resolver file follows
        auto owned = std::make_unique<table_probe>();
        owned->devices["eth1"] = up_device("192.0.2.100", "255.255.255.0");
        m.use_probe(std::move(owned));
        // With LAN and Loopback inactive, the one record expected below can only be the WAN
        // port's.
        m.set_active(LAN, false);
        m.set_active(LOOPBACK, false);
        wan.applied_mode = MODE_DHCP;
        write_file("/etc/config/dhcpcd-eth1.info", "GATEWAY=192.0.2.254\nDNS=192.0.2.61,192.0.2.62\n");
        std::remove("/etc/config/resolv.conf");
        m.check();
        auto events_popped = popped(m);
        ASSERT_EQ(events_popped.size(), 1u);
        EXPECT_EQ(events_popped.front().events,
                  EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK | EVENT_GATEWAY);
        EXPECT_EQ(wan.live_gateway, address("192.0.2.254"));
        // The latest file names no domain. The search line comes from wan.example, which the entry
        // kept from the earlier reading.
        EXPECT_EQ(read_file("/etc/config/resolv.conf"),
                  "search wan.example\nnameserver 192.0.2.61\nnameserver 192.0.2.62\n");
    });
}

// The resolver file: the daemon-wide settings, then each up entry that
// uses its learned servers, in id order; dnsmasq is told every time.
TEST(Registry, ResolverFile) {
    with_service({"/etc/sim/boards/tavic-rev1-wan"}, [](qv::zel::service& s) {
        manager& m = registry(s);
        // a stand-in for dnsmasq that counts its SIGHUPs
        ASSERT_EQ(sh("sh -c 'echo $$ > /var/run/dnsmasq.pid; trap \"echo hup >> /tmp/hups\" HUP;"
                     " while :; do sleep 0.05; done' >/dev/null 2>&1 &"),
                  0);
        ASSERT_TRUE(eventually([] { return qv::zel::check_process_by_pid_file("/var/run/dnsmasq.pid") != 0; }));
        auto hups = [] {
            std::string t = read_file("/tmp/hups");
            return std::count(t.begin(), t.end(), '\n');
        };

        std::remove("/etc/config/resolv.conf");
        // Nothing is configured or learned yet. The file is still created, empty and with mode
        // 0744, and dnsmasq is told.
        m.build_dns_servers();
        EXPECT_TRUE(exists("/etc/config/resolv.conf"));
        EXPECT_EQ(read_file("/etc/config/resolv.conf"), "");
        EXPECT_EQ(mode_of("/etc/config/resolv.conf"), 0744u);
        EXPECT_TRUE(eventually([&] { return hups() == 1; })) << "an empty file is read again too";

        auto& settings = s.get_datastore();
        settings.domain_name = "site.example";
        settings.name_server_1 = address("198.51.100.7");
        settings.name_server_2 = address("0.0.0.0");
        data& lan = *m.find_interface(LAN);
        data& wan = *m.find_interface(WAN_PORT);
        data* ssl = m.register_interface(SSL_VPN, "SSL VPN", "tun0", interface_class::vpn, false);
        lan.state = UP;   // up, with nothing learned
        wan.state = UP;
        wan.domain = "wan.example";
        wan.dns_servers[0] = address("192.0.2.53");
        wan.dns_servers[1] = address("192.0.2.54");
        ssl->state = UP;
        ssl->domain = "vpn.example";
        // Only the second place is filled. The empty first place is skipped and does not hide the
        // server behind it.
        ssl->dns_servers[1] = address("10.8.0.1");
        // This entry stays down and its device is left out of the table below, so its domain and
        // its server must not reach the file.
        data* down = m.register_interface(PPTP_L2TP_FIRST, "XXX", "ppp20", interface_class::vpn, false);
        down->domain = "down.example";
        down->dns_servers[0] = address("10.20.0.1");
        m.find_interface(LOOPBACK)->state = UP;
        m.find_interface(LOOPBACK)->dns_servers[0] = address("127.0.0.53");   // use DNS off

        ::chmod("/etc/config/resolv.conf", 0600);
        m.dns_event();
        // the flag is taken by the next check (here through a table with
        // every device in its current state)
        auto owned = std::make_unique<table_probe>();
        // The check reads the devices again before the file is built. The four entries set to UP
        // by hand need matching answers, or they would turn down and their servers would drop out.
        owned->devices["eth0"] = up_device("10.10.10.10", "255.255.255.0");
        owned->devices["eth1"] = up_device("192.0.2.100", "255.255.255.0");
        owned->devices["tun0"] = up_device("10.8.0.6", "255.255.255.255");
        owned->devices["lo"] = up_device("127.0.0.1", "255.0.0.0");
        m.use_probe(std::move(owned));
        m.check();
        // The configured domain and server come first. LAN learned nothing and adds no line,
        // Loopback is left out because its use of DNS is off, and SSL VPN stands before WAN by its
        // id.
        EXPECT_EQ(read_file("/etc/config/resolv.conf"),
                  "search site.example\n"
                  "nameserver 198.51.100.7\n"
                  "search vpn.example\n"
                  "nameserver 10.8.0.1\n"
                  "search wan.example\n"
                  "nameserver 192.0.2.53\n"
                  "nameserver 192.0.2.54\n");
        // The mode was set to 0600 before the rebuild, so this shows that the mode is put right on
        // an existing file too.
        EXPECT_EQ(mode_of("/etc/config/resolv.conf"), 0744u);
        EXPECT_TRUE(eventually([&] { return hups() == 2; }));
        // The request was used up by the check before, so this one neither rebuilds the file nor
        // sends a signal.
        m.check();
        EXPECT_EQ(hups(), 2) << "only when asked for";
        sh("kill $(cat /var/run/dnsmasq.pid)");
    });
}
