// Event generators (set and clear masks, inhibits, hold-off on an
// injected clock, the stored record) and the event hub.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "lum/configs/agent.h"
#include "qv/zel/events/event_hub.h"
#include "qv/zel/events/generator.h"
#include "support/device.h"

namespace {

using qv::zel::events::generator;
using qv::zel::events::outputs;
using qv::zel::events::states;

// Declare it before the generators that use its agent, so that it is destroyed after them. Every
// test opens the same path.
struct store {
    lum::configs::agent agent{"/tmp/events-store/zel", 3, 5000, true, false, true};
};

// The position in the list is the output and the value its setting: {3, 0, 0, 1} puts 3 on output
// 0 and 1 on output 3.
void set_all(generator& g, std::initializer_list<unsigned> s) {
    unsigned i = 0;
    for (unsigned v : s)
        g.set_event_output(static_cast<outputs>(i++), static_cast<states>(v));
}

TEST(Generator, MasksOfSetAndClear) {
    store st;
    struct step {
        bool condition;
        unsigned long mask;
        unsigned state;
    };
    // In a setting, 1 notifies on set, 2 on clear and 3 on both; bit n of the mask is output n.
    // With {3, 0, 0, 1} a set gives 1 + 8 = 9 and a clear gives 1. Inhibits take bits away: 15
    // without 0x5 is 0xa, and 15 without 0x2 is 0xd. An unchanged condition gives 0.
    struct row {
        int line;
        std::initializer_list<unsigned> settings;
        unsigned long inhibit_on_set, inhibit_on_clear;
        std::vector<step> steps;
    } const rows[] = {
        // settings 3, 0, 0, 1: set notifies outputs 0 and 3, clear only 0
        {__LINE__, {3, 0, 0, 1}, 0, 0, {{true, 9, 2}, {true, 0, 2}, {false, 1, 0}, {false, 0, 0}}},
        {__LINE__, {2, 2, 2, 2}, 0, 0, {{true, 0, 2}, {false, 15, 0}}},
        {__LINE__, {1, 1, 1, 1}, 0, 0, {{false, 0, 0}, {true, 15, 2}, {false, 0, 0}}},
        {__LINE__, {3, 3, 3, 3}, 0x5, 0x2, {{true, 0xa, 2}, {false, 0xd, 0}}},
        {__LINE__, {0, 0, 0, 0}, 0, 0, {{true, 0, 2}, {false, 0, 0}}},
    };
    for (auto const& r : rows) {
        // The last argument is the hold-off; with 0 a set is reported at once and state 1, the
        // waiting one, does not occur. A new generator starts as clear, so a first `false` reports
        // nothing.
        generator g(st.agent, "row", r.inhibit_on_set, r.inhibit_on_clear, 0);
        set_all(g, r.settings);
        for (auto const& s : r.steps) {
            EXPECT_EQ(g.set_state(s.condition), s.mask) << "row at line " << r.line;
            EXPECT_EQ(g.get_state(), s.state) << "row at line " << r.line;
        }
    }
}

TEST(Generator, HoldOffCountsOnTheInjectedUptime) {
    store st;
    unsigned long now = 1000;
    struct step {
        unsigned long at;   // seconds after the start
        bool condition;
        unsigned long mask;
        unsigned state;
    };
    // The hold-off is 10 seconds, and exactly 10 is enough. In the second row the clear at 3
    // discards the wait, so the set at 4 is reported at 14 and not at 10. In the third nothing is
    // evaluated between 0 and 20, so the report comes with the call at 20.
    struct row {
        int line;
        std::vector<step> steps;
    } const rows[] = {
        {__LINE__, {{0, true, 0, 1}, {5, true, 0, 1}, {10, true, 9, 2}, {11, true, 0, 2}}},
        // cleared before the hold-off passed: the set was never reported,
        // so neither is the clear
        {__LINE__, {{0, true, 0, 1}, {3, false, 0, 0}, {4, true, 0, 1}, {14, true, 9, 2}}},
        {__LINE__, {{0, true, 0, 1}, {20, true, 9, 2}, {21, false, 1, 0}}},
    };
    for (auto const& r : rows) {
        generator g(st.agent, "held", 0, 0, 10);
        g.set_clock([&now] { return now; });
        set_all(g, {3, 0, 0, 1});
        for (auto const& s : r.steps) {
            now = 1000 + s.at;
            EXPECT_EQ(g.set_state(s.condition), s.mask) << "at " << s.at << ", row at line " << r.line;
            EXPECT_EQ(g.get_state(), s.state) << "at " << s.at << ", row at line " << r.line;
        }
    }
}

TEST(Generator, OutputsAndInhibitsOutOfRange) {
    store st;
    // The set inhibit is bit 3, the e-mail output; the clear inhibit is bit 31, the highest that
    // can be asked for.
    generator g(st.agent, "range", 1ul << 3, 1ul << 31, 0);
    set_all(g, {1, 2, 3, 0});
    EXPECT_EQ(g.get_event_output(static_cast<outputs>(7)), qv::zel::events::never);
    // Output 4 is one past the last. The write must be ignored, and the next two checks show that
    // neither the first nor the last setting changed.
    g.set_event_output(static_cast<outputs>(4), qv::zel::events::on_both);
    EXPECT_EQ(g.get_event_output(outputs::snmp_trap), qv::zel::events::on_set);
    EXPECT_EQ(g.get_event_output(outputs::email), qv::zel::events::never);
    EXPECT_TRUE(g.get_inhibit_state(outputs::email, true));
    EXPECT_FALSE(g.get_inhibit_state(outputs::email, false));
    EXPECT_TRUE(g.get_inhibit_state(static_cast<outputs>(31), false));
    // From 32 on the answer is false without a look at the mask; shifting a 32-bit unsigned long
    // that far would be undefined.
    EXPECT_FALSE(g.get_inhibit_state(static_cast<outputs>(32), false));
    EXPECT_FALSE(g.get_inhibit_state(static_cast<outputs>(40), true));
}

TEST(Generator, TheRecordReadAndWritten) {
    store st;
    generator g(st.agent, "sys-temp", 0, 0, 0);
    auto* e = st.agent.get("event-gen-sys-temp");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->peek(), "");
    set_all(g, {1, 1, 1, 1});
    // "b" and "c" are absent and keep their 1; the unknown "x" is skipped. finalise() then writes
    // all four keys in order, without "x" and without a final semicolon.
    e->set("a=2;x=5;d=3;");
    g.update();
    EXPECT_EQ(g.get_event_output(outputs::snmp_trap), qv::zel::events::on_clear);
    EXPECT_EQ(g.get_event_output(outputs::dnp3_event), qv::zel::events::on_set) << "kept";
    EXPECT_EQ(g.get_event_output(outputs::sms), qv::zel::events::on_set) << "kept";
    EXPECT_EQ(g.get_event_output(outputs::email), qv::zel::events::on_both);
    g.finalise();
    EXPECT_STREQ(e->peek(), "a=2;b=1;c=1;d=3");
    // A value that is no number reads as 0, which is `never`; it does not keep the earlier
    // setting.
    e->set("a=junk;b=3");
    g.update();
    EXPECT_EQ(g.get_event_output(outputs::snmp_trap), qv::zel::events::never);
}

// The web thread changes the settings while the owner evaluates.
TEST(Generator, SettingsChangeWhileTheOwnerEvaluates) {
    store st;
    generator g(st.agent, "race", 0, 0, 0);
    std::atomic<bool> stop{false};
    std::thread web([&] {
        for (unsigned i = 0; !stop; ++i)
            g.set_event_output(static_cast<outputs>(i % 4), static_cast<states>(i % 4));
    });
    // The condition flips on each call, so each one is a transition that reads the settings. Which
    // outputs are reported depends on timing, so only the range is checked: no bit above the four
    // outputs.
    for (int i = 0; i < 20000; ++i) {
        unsigned long mask = g.set_state(i % 2 == 0);
        EXPECT_EQ(mask & ~0xful, 0ul);
    }
    // The web thread loops until it sees this, so it has to come before join(), which would
    // otherwise wait for ever.
    stop = true;
    web.join();
}

struct counting : qv::zel::events::ActionCallback {
    int calls = 0;
    void Action() override { ++calls; }
};

TEST(EventHub, TriggersTheRegisteredActionsOfTheEvent) {
    using hub = qv::zel::events::EventHub;
    hub h;
    h.EventTrigger(hub::vrrp_became_master, true);   // nothing registered: nothing happens

    counting first, second, other, replaced;
    EXPECT_TRUE(h.RegisterActionOnEvent(hub::vrrp_became_master, hub::first_action, &replaced));
    // The same event and slot again: the later action takes the place of `replaced`, which is
    // never called, and the call still returns true.
    EXPECT_TRUE(h.RegisterActionOnEvent(hub::vrrp_became_master, hub::first_action, &first));
    EXPECT_TRUE(h.RegisterActionOnEvent(hub::vrrp_became_master, hub::second_action, &second));
    EXPECT_TRUE(h.RegisterActionOnEvent(hub::vrrp_left_master, hub::first_action, &other));
    // The flag does not decide whether the actions run: they are called with false here and with
    // true further down.
    h.EventTrigger(hub::vrrp_became_master, false);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(replaced.calls, 0);

    EXPECT_TRUE(h.UnregisterActionOnEvent(hub::vrrp_became_master, hub::first_action));
    // Unregistering an empty slot also returns true. Only the first slot is emptied, so the next
    // trigger raises `second` to 2 and leaves `first` at 1.
    EXPECT_TRUE(h.UnregisterActionOnEvent(hub::vrrp_became_master, hub::first_action));
    h.EventTrigger(hub::vrrp_became_master, true);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);
}

}  // namespace
