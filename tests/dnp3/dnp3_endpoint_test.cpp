// The DNP3 endpoint's settings, points, controls, events and firewall
// rules, on an endpoint of its own (mode 0: no sockets), with doubles for
// the digital I/O service's notifications and the DSL manager.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "dnp3/quiet_outlets.h"
#include "lum/configs/agent.h"
#include "qv/zel/dnp3/InterfaceCounter.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/gpio/service.h"

namespace {

using lum::dnp3::point_types;

// Gives each unit its own settings path, so values one test stores can't turn up as another's
// starting values.
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/dnp3-endpoint-test-" + std::to_string(++n) + "/zel";
}

using quiet = lum::test::quiet_outlets;

// The DSL manager's fields as the points read them.
struct dsl_double {
    bool line_up = false;
    int sync_down = 0;
    int sync_up = 0;
    // 0 is the connected state; any other value here, such as this default, makes the DSL
    // connection point read 0.
    int error = 1;
};

// Builds an endpoint around doubles that the tests can change at any time. The lambdas given to
// the environment capture this, so a unit must stay where it was built. The constructor neither
// loads settings nor starts the endpoint: a test calls update, start and finalise itself, in the
// order it wants to check.
struct unit {
    explicit unit(bool with_gpio = true, bool with_dsl = false)
        : agent(fresh_base(), 3, 5000, true, false, true), io(agent, out) {
        io.init(2, 2);
        qv::zel::dnp3::clocks c = qv::zel::dnp3::system_clocks();
        // Waiting returns at once, so no test sleeps on the endpoint's behalf.
        c.wait = [](unsigned long) {};
        c.idle_us = 1000;
        // Filled by position, so the entries must keep the order of the environment's fields.
        qv::zel::dnp3::environment env{
            agent,
            post,
            temperature,
            [this, with_gpio] { return with_gpio ? &io : nullptr; },
            [this, with_dsl]() -> std::optional<qv::zel::dnp3::dsl_view> {
                // No view means a device without DSL, and the endpoint then creates no DSL points.
                if (!with_dsl)
                    return std::nullopt;
                // The error state goes in as a function, so a point can ask for the current value
                // after construction; PointLayouts relies on this when it changes dsl.error.
                return qv::zel::dnp3::dsl_view{dsl.line_up, dsl.sync_down, dsl.sync_up,
                                               [this] { return dsl.error; }};
            },
            [this](qv::zel::firewall::service_access* s) { registered.push_back(s); },
            [this] { return zone; },
            [](char const*, bool, bool, lum::tcpip::address&) { return false; }};
        ep = std::make_unique<qv::zel::dnp3::endpoint>(env, c);
    }
    void set(char const* key, char const* value) { agent.get(key)->set(value); }
    std::string stored(char const* key) { return agent.get(key)->peek(); }
    std::vector<lum::dnp3::dnp_point*> const& points(point_types t) {
        return ep->outstation().get_points(t);
    }
    // Joins the values in index order with a space after each, so the expected strings end in a
    // space and no points at all gives an empty string.
    std::string values(point_types t) {
        std::string v;
        for (auto* p : points(t))
            v += std::to_string(p->get()) + " ";
        return v;
    }
    // Looks at channel 0 only, and needs that channel to exist.
    std::size_t events() { return ep->outstation().get_channel(0)->get_events().size(); }

    lum::configs::agent agent;
    quiet out;
    qv::zel::gpio::service io;
    dsl_double dsl;
    std::vector<qv::zel::firewall::service_access*> registered;
    std::atomic<int> post{1};
    std::atomic<int> temperature{41500};
    int zone = 0;
    // Declared last so that it is destroyed first: the endpoint uses the agent, the I/O service
    // and the variables above it.
    std::unique_ptr<qv::zel::dnp3::endpoint> ep;
};

// update reads the stored records into the settings and finalise writes them back in full, so each
// written record shows both what was parsed and which defaults filled the gaps. Ports are cut to
// 16 bits on the way: 70000 comes back as 70000 - 65536 = 4464.
TEST(Dnp3Endpoint, RecordsAndDefaults) {
    struct row {
        // Holds __LINE__, so a failure's trace points to the row in this table.
        int line;
        char const* config;
        char const* master0;
        char const* config_written;
        char const* master0_written;
    } const rows[] = {
        {__LINE__, "", "", "m=0;d=10;e=1;o=0;p=20000;l=0;t=30;c=30;r=3;n=0;u=1",
         "e=0;i=;p=0;d=1;u=0"},
        {__LINE__, "m=2;d=7;e=3;o=1;p=20001;l=1;t=5;c=6;r=1;n=1;u=0",
         "e=1;i=127.0.0.1;p=20002;d=4;u=1",
         "m=2;d=7;e=3;o=1;p=20001;l=1;t=5;c=6;r=1;n=1;u=0", "e=1;i=127.0.0.1;p=20002;d=4;u=1"},
        // letters not listed are ignored; booleans are any non-zero
        {__LINE__, "f=9;m=3;q=1;s=2;u=5", "u=2;k=1",
         "m=3;d=10;e=1;o=0;p=20000;l=0;t=30;c=30;r=3;n=0;u=1", "e=0;i=;p=0;d=1;u=1"},
        // used as read: nothing is range-checked
        {__LINE__, "m=9;t=-4;r=100", "i=10.0.0.9;p=70000",
         "m=9;d=10;e=1;o=0;p=20000;l=0;t=-4;c=30;r=100;n=0;u=1", "e=0;i=10.0.0.9;p=4464;d=1;u=0"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line);
        unit u;
        u.set("dnp3-os-config", r.config);
        u.set("dnp3-os-mast-0", r.master0);
        u.ep->update();
        u.ep->finalise();
        EXPECT_EQ(u.stored("dnp3-os-config"), r.config_written);
        EXPECT_EQ(u.stored("dnp3-os-mast-0"), r.master0_written);
        // No row sets master 3, yet saving still writes its record, with defaults.
        EXPECT_EQ(u.stored("dnp3-os-mast-3"), "e=0;i=;p=0;d=1;u=0");
    }
}

// Indexes depend on what the device has: the self test comes first, then two DSL points if there
// is DSL, then the digital inputs. Input 1 is therefore binary input 2 without DSL and 4 with it.
TEST(Dnp3Endpoint, PointLayouts) {
    struct row {
        int line;
        bool gpio, dsl;
        char const* binary_inputs;   // values in index order
        char const* analog_inputs;
        char const* binary_outputs;
    } const rows[] = {
        // self test, then the inputs (input 1 closed); outputs (output 0 wanted closed)
        {__LINE__, true, false, "1 0 1 ", "41500 ", "1 0 "},
        // self test, line up, DSL connected (error state 0), then the inputs
        {__LINE__, true, true, "1 1 1 0 1 ", "41500 8000 1000 ", "1 0 "},
        {__LINE__, false, true, "1 1 1 ", "41500 8000 1000 ", ""},
        {__LINE__, false, false, "1 ", "41500 ", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line);
        unit u(r.gpio, r.dsl);
        u.dsl.line_up = true;
        u.dsl.sync_down = 8000;
        u.dsl.sync_up = 1000;
        u.dsl.error = 0;
        // The first argument picks the group, 0 for inputs and 1 for outputs; the second is the
        // number within it.
        u.io.get_point(0, 1)->state = true;
        u.io.get_point(1, 0)->state = true;
        u.ep->start();
        EXPECT_EQ(u.values(point_types::binary_input), r.binary_inputs);
        EXPECT_EQ(u.values(point_types::analog_input), r.analog_inputs);
        EXPECT_EQ(u.values(point_types::binary_output), r.binary_outputs);
        // the points read their variables when encoded
        u.post = 0;
        u.temperature = -1200;
        // No update or event is needed in between: get reads the variable itself, so a later
        // change shows at the next read.
        EXPECT_EQ(u.points(point_types::binary_input)[0]->get(), 0);
        EXPECT_EQ(u.points(point_types::analog_input)[0]->get(), -1200);
        if (r.dsl) {
            u.dsl.error = 3;
            // Index 2 is the DSL connection, which reads 1 only while the error state is 0.
            EXPECT_EQ(u.points(point_types::binary_input)[2]->get(), 0);
        }
    }
}

// Output 0 starts closed and output 1 open, so a latch that works changes its output visibly. A
// select is accepted without switching anything; only an operate with latch on or latch off moves
// an output, and an index outside 0 to 1 is refused.
TEST(Dnp3Endpoint, LatchControls) {
    using lum::dnp3::crob_parameters;
    struct row {
        int line;
        bool gpio;
        bool select;
        int operation;
        int index;
        bool accepted;
        bool output_after;   // of the output `index` (or output 1)
    } const rows[] = {
        {__LINE__, true, false, crob_parameters::latch_on, 1, true, true},
        {__LINE__, true, true, crob_parameters::latch_on, 1, true, false},
        {__LINE__, true, false, crob_parameters::latch_off, 0, true, false},
        {__LINE__, true, false, 1, 1, false, false},   // pulse on
        {__LINE__, true, false, 2, 1, false, false},   // pulse off
        {__LINE__, true, false, crob_parameters::latch_on, 2, false, false},
        {__LINE__, true, false, crob_parameters::latch_on, -1, false, false},
        {__LINE__, false, false, crob_parameters::latch_on, 1, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line);
        unit u(r.gpio);
        u.io.get_point(1, 0)->state = true;   // latch off opens it
        crob_parameters p;
        p.operation = r.operation;
        EXPECT_EQ(u.ep->crob_handler(r.select, r.index, p), r.accepted);
        // Indexes 2 and -1 have no output to look at, so those rows check that output 1 stayed
        // open.
        int const shown = r.index >= 0 && r.index < 2 ? r.index : 1;
        // Reads the service directly, which exists even in the row where the endpoint is told
        // there is none; that row shows the output untouched.
        EXPECT_EQ(u.io.get_point(1, shown)->state.load(), r.output_after);
    }
}

// Each rule is a pair of IP protocol and port, 17 being UDP and 6 TCP. Modes 1 and 2 open both on
// the configured port, mode 3 opens UDP alone, and mode 0 opens nothing. The order matters, since
// the lists are compared whole.
TEST(Dnp3Endpoint, FirewallRulesPerMode) {
    using rules = std::vector<std::pair<int, int>>;
    struct row {
        int line;
        char const* config;
        rules expected;
        bool active;
    } const rows[] = {
        {__LINE__, "m=0", {}, false},
        {__LINE__, "m=1", {{17, 20000}, {6, 20000}}, true},
        {__LINE__, "m=2;p=2404", {{17, 2404}, {6, 2404}}, true},
        {__LINE__, "m=3;p=20001", {{17, 20001}}, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line);
        unit u;
        // Registration happens once, in the constructor, before any settings are read.
        ASSERT_EQ(u.registered.size(), 1u);
        EXPECT_EQ(u.registered[0]->name(), "DNP3");
        EXPECT_NE(u.agent.get("fw-srvacs-DNP3"), nullptr);
        u.set("dnp3-os-config", r.config);
        u.ep->update();
        // Works on a copy, so the rules and the active flag are read from one snapshot.
        auto const set = u.ep->access_set().copy();
        rules got;
        for (auto const& rule : set.rules)
            got.emplace_back(rule.protocol, rule.port);
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(set.active, r.active);
    }
    // mode 0 after mode 1: inactive, the rules kept as they were
    unit u;
    u.set("dnp3-os-config", "m=1");
    u.ep->update();
    u.set("dnp3-os-config", "m=0");
    u.ep->update();
    EXPECT_FALSE(u.ep->access_set().is_active());
}

// With u=1, the default, the offset is 0 whatever the zone is; with u=0 the zone's minutes are
// used.
TEST(Dnp3Endpoint, LocalTimeZeroAppliesTheOffsetAtEverySave) {
    unit u;
    u.zone = 120;
    u.ep->start();
    EXPECT_EQ(u.ep->outstation().get_timezone_offset(), 0);
    u.set("dnp3-os-config", "u=0");
    u.ep->update();
    u.ep->finalise();
    EXPECT_EQ(u.ep->outstation().get_timezone_offset(), 120);
    u.zone = -60;
    // No update comes before this save: finalise asks for the zone again each time, so a change of
    // zone takes effect without any change to the settings.
    u.ep->finalise();
    EXPECT_EQ(u.ep->outstation().get_timezone_offset(), -60);
    u.set("dnp3-os-config", "u=1");
    u.ep->update();
    u.ep->finalise();
    EXPECT_EQ(u.ep->outstation().get_timezone_offset(), 0);
}

// A master is persistent if it has an address and u=1. Those that qualify are packed into the
// first channels, so masters 1 and 3 become channels 0 and 1, and a master's number can't be used
// as its channel number.
TEST(Dnp3Endpoint, PersistentMastersAreNumberedInMasterOrder) {
    unit u;
    u.set("dnp3-os-mast-0", "u=1");                       // no address: not persistent
    u.set("dnp3-os-mast-1", "i=127.0.0.5;p=20005;u=1;d=5");
    u.set("dnp3-os-mast-2", "i=127.0.0.6;u=0");           // not unsolicited
    u.set("dnp3-os-mast-3", "i=127.0.0.7;u=1;d=7");
    u.ep->update();
    auto const persistent = u.ep->settings().persistent_masters();
    ASSERT_EQ(persistent.size(), 2u);
    EXPECT_EQ(persistent[0].address.get_address_str(), "127.0.0.5");
    EXPECT_EQ(persistent[1].address.get_address_str(), "127.0.0.7");
    u.set("dnp3-os-config", "m=3;p=0");   // UDP on any free port
    // The settings must be loaded before start, which is what assigns the channels and sessions to
    // the persistent masters.
    u.ep->update();
    u.ep->start();
    auto* c0 = u.ep->outstation().get_channel(0);
    auto* c1 = u.ep->outstation().get_channel(1);
    EXPECT_TRUE(c0->is_persistent());
    EXPECT_TRUE(c1->is_persistent());
    EXPECT_FALSE(u.ep->outstation().get_channel(2)->is_persistent());
    EXPECT_TRUE(u.ep->get_session(0).persistent);
    EXPECT_TRUE(u.ep->get_session(1).persistent);
    EXPECT_FALSE(u.ep->get_session(2).persistent);
    // Master 3 gives no port, so its port is 0 and the text shows the address alone.
    EXPECT_EQ(u.ep->get_session(1).peer.get_addr_port_str(), "127.0.0.7");
}

TEST(Dnp3Endpoint, EventsReachTheirPoints) {
    unit u(true, true);
    u.ep->temp_event();   // before start: nothing, no crash
    u.ep->start();
    std::size_t const before = u.events();
    u.ep->dsl_event(static_cast<qv::zel::dsl::events>(2));
    // Event 2 has no point of its own, so it leaves the queue as it was.
    EXPECT_EQ(u.events(), before);
    u.ep->dsl_event(qv::zel::dsl::line_event);
    u.ep->dsl_event(qv::zel::dsl::connection_event);
    u.ep->temp_event();
    // The second argument is the index within the inputs or outputs, not the DNP3 index: with DSL
    // present, input 1 comes out as binary input 3 + 1 = 4.
    u.ep->gpio_event(*u.io.get_point(0, 1), 1);
    u.ep->gpio_event(*u.io.get_point(1, 0), 0);
    u.ep->gpio_event(*u.io.get_point(1, 0), 7);   // beyond the points: nothing
    auto const& events = u.ep->outstation().get_channel(0)->get_events();
    ASSERT_EQ(events.size(), before + 5);
    // Covers the whole queue, oldest first, so the comparison below also needs the queue to have
    // been empty after start.
    std::vector<std::pair<int, int>> got;   // (type, index)
    for (auto const& e : events)
        got.emplace_back(static_cast<int>(e.point().get_type()), e.point().get_index());
    // In the order of the calls above: line, DSL connection, temperature, input 1, output 0. Types
    // appear as their numbers: 0 binary input, 1 analog input, 2 binary output.
    std::vector<std::pair<int, int>> const expected = {
        {0, 1}, {0, 2}, {1, 0}, {0, 4}, {2, 0}};
    EXPECT_EQ(got, expected);
}

TEST(Dnp3Endpoint, AnInterfaceCounterRefreshesItsEntryWhenRead) {
    struct entry {
        // Stands in for reading an interface's statistics; the step of 100 makes each refresh
        // visible in the value.
        void UpdateCounters() {
            ++refreshes;
            rx += 100;
        }
        std::uint64_t rx = 5;
        int refreshes = 0;
    } e;
    lum::dnp3::outstation os;
    // Takes the field itself, not its value now, so that get can return what the refresh has just
    // written.
    qv::zel::dnp3::InterfaceCounter<entry> counter(os, e, e.rx);
    // The refresh comes before the read: 5 + 100 = 105 rather than the starting 5, and the second
    // read refreshes again to 205.
    EXPECT_EQ(counter.get(), 105);
    EXPECT_EQ(counter.get(), 205);
    EXPECT_EQ(e.refreshes, 2);
    EXPECT_FALSE(counter.is_freezable());
}

}  // namespace
