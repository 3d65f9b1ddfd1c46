// The daemon-wide settings: what update makes of stored texts, what
// finalise writes, and a save and read through a real store.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/datastore.h"

namespace {

// Counts up, so each call in one run of the program names a store of its own: datastore-test-1
// first, then datastore-test-2. No test reads what another saved.
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/datastore-test-" + std::to_string(++n) + "/zel";
}

struct setup {
    setup() : agent(fresh_base(), 3, 5000, true, false, true), data(agent) {}
    // Sets the element directly, without reading the store. The result of get is used unchecked,
    // so the key must be one the agent has.
    void store(char const* key, char const* value) { agent.get(key)->set(value); }
    std::string stored(char const* key) { return agent.get(key)->peek(); }

    // Declared before data, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    lum::configs::agent agent;
    qv::zel::datastore data;
};

}  // namespace

TEST(Datastore, EmptyElementsKeepTheDefaults) {
    setup s;
    // The store has not been read, so update works on the elements as their construction left
    // them.
    s.data.update();
    auto& d = s.data;
    EXPECT_EQ(d.host_name, "");
    EXPECT_FALSE(d.name_server_1.is_valid_and_nonzero());
    EXPECT_EQ(d.lower_temperature, 0);
    EXPECT_EQ(d.upper_temperature, 55);
    EXPECT_EQ(d.timed_reboot, 0);
    EXPECT_EQ(d.trap_limiter.period, 3600u);
    EXPECT_EQ(d.trap_limiter.maximum, 10u);
    EXPECT_EQ(d.email_limiter.maximum, 10u);
    EXPECT_TRUE(d.nv_log_enabled);
    EXPECT_EQ(d.nv_log_size_kb, 50);
    EXPECT_EQ(d.status_log_interval_min, 10);
    EXPECT_STREQ(d.saved_configuration_version(), "");
}

TEST(Datastore, StoredTextsAreParsed) {
    struct row {
        int line;
        char const* key;
        char const* text;
        // Renders the fields a row is about as one text, so rows on flags, numbers and addresses
        // share one comparison.
        std::function<std::string(qv::zel::datastore&)> seen;
        char const* expected;
    };
    auto limiter = [](qv::zel::rate_limit const& r) {
        return std::to_string(r.period) + "/" + std::to_string(r.maximum);
    };
    row const rows[] = {
        {__LINE__, "dns-conf", "h=gw1;p=10.0.0.1;s=10.0.0.2;d=example.net",
         [](auto& d) {
             return d.host_name + " " + d.name_server_1.get_address_str() + " " +
                    d.name_server_2.get_address_str() + " " + d.domain_name;
         },
         "gw1 10.0.0.1 10.0.0.2 example.net"},
        // a name server is a number, never a name to look up
        {__LINE__, "dns-conf", "p=ns.example.net;s=",
         [](auto& d) {
             return std::to_string(d.name_server_1.is_valid_and_nonzero()) +
                    std::to_string(d.name_server_2.is_valid_and_nonzero());
         },
         "00"},
        {__LINE__, "temp-event-config", "l=60;u=40",
         [](auto& d) {
             // update keeps a lower limit above the upper one as stored; the exchange happens in
             // finalise, tested below.
             return std::to_string(d.lower_temperature) + "," +
                    std::to_string(d.upper_temperature);
         },
         "60,40"},
        {__LINE__, "temp-event-config", "l=abc;u=7x",
         [](auto& d) {
             // Leading digits count and the rest is dropped: 7x gives 7, not the default 55, and
             // abc, with no digit, gives 0.
             return std::to_string(d.lower_temperature) + "," +
                    std::to_string(d.upper_temperature);
         },
         "0,7"},
        {__LINE__, "zel-misc-conf", "r=12", [](auto& d) { return std::to_string(d.timed_reboot); },
         "12"},
        {__LINE__, "global-limiters-config", "a=60;b=2;c=99;e=5;f=6;i=7;j=0",
         [&](auto& d) {
             // a and b fill the trap limiter, e and f the second, i and j the e-mail one; c=99
             // shows up in none of them. The stored maximum of 0 is kept, not replaced by the
             // default 10.
             return limiter(d.trap_limiter) + " " + limiter(d.second_limiter) + " " +
                    limiter(d.email_limiter);
         },
         "60/2 5/6 7/0"},
        {__LINE__, "sys-nv", "e=7;r=150;i=3",
         [](auto& d) {
             return std::to_string(d.nv_log_enabled) + " " + std::to_string(d.nv_log_size_kb) +
                    " " + std::to_string(d.status_log_interval_min);
         },
         "1 150 3"},
        {__LINE__, "sys-nv", "e=0", [](auto& d) { return std::to_string(d.nv_log_enabled); },
         "0"},
        {__LINE__, "event-gen-sys-temp", "a=3;d=1",
         [](auto& d) {
             // a is the SNMP trap's output and d the e-mail's; the third, not given in the text,
             // reads 0, hence 301.
             auto& g = d.temperature_alarm;
             return std::to_string(g.get_event_output(qv::zel::events::snmp_trap)) +
                    std::to_string(g.get_event_output(qv::zel::events::dnp3_event)) +
                    std::to_string(g.get_event_output(qv::zel::events::email));
         },
         "301"},
    };
    for (auto const& r : rows) {
        // A new object for each row, so no value of an earlier row can show through.
        setup s;
        s.store(r.key, r.text);
        s.data.update();
        EXPECT_EQ(r.seen(s.data), r.expected) << "row at line " << r.line;
    }
}

TEST(Datastore, FinaliseWritesEveryElementAndOrdersTheTemperatureLimits) {
    setup s;
    auto& d = s.data;
    d.host_name = "gw1";
    // The highest byte is the first number: 0a 00 00 01 is 10.0.0.1.
    d.name_server_1.set_address(0x0a000001ul);
    d.domain_name = "example.net";
    d.lower_temperature = 60;
    d.upper_temperature = 40;
    d.timed_reboot = 3;
    d.trap_limiter.period = 60;
    d.email_limiter.maximum = 0;
    d.nv_log_enabled = false;
    d.nv_log_size_kb = 2048;
    d.temperature_alarm.set_event_output(qv::zel::events::email, qv::zel::events::on_both);
    d.finalise();
    EXPECT_EQ(s.stored("saved-configuration-version"), "1.5.5.1");
    // The second name server was not set and is stored as an empty s=.
    EXPECT_EQ(s.stored("dns-conf"), "h=gw1;p=10.0.0.1;s=;d=example.net");
    // Set as 60 and 40 above: finalise puts the smaller one under l.
    EXPECT_EQ(s.stored("temp-event-config"), "l=40;u=60");
    EXPECT_EQ(s.stored("zel-misc-conf"), "r=3");
    // Just the first period and the last maximum were set; the others are written with their
    // defaults, 3600 and 10.
    EXPECT_EQ(s.stored("global-limiters-config"), "a=60;b=10;e=3600;f=10;i=3600;j=0");
    EXPECT_EQ(s.stored("sys-nv"), "e=0;r=2048;i=10");
    EXPECT_EQ(s.stored("event-gen-sys-temp"), "a=0;b=0;c=0;d=3");
}

TEST(Datastore, ASavedStoreReadsBackTheSameSettings) {
    std::string base = fresh_base();
    std::ostringstream out;
    {
        // This agent and its settings end with the block, so what the second pair shows must have
        // come from the store.
        lum::configs::agent agent(base, 3, 5000, true, false, true);
        qv::zel::datastore d(agent);
        agent.read(out, false);
        d.update();
        d.host_name = "edge-7";
        d.name_server_2.set_address(0xc0a80201ul);
        d.timed_reboot = 24;
        d.finalise();
        ASSERT_TRUE(agent.write(out, false, false)) << out.str();
    }
    lum::configs::agent agent(base, 3, 5000, true, false, true);
    qv::zel::datastore d(agent);
    agent.read(out, false);
    d.update();
    EXPECT_EQ(d.host_name, "edge-7");
    EXPECT_EQ(d.name_server_2.get_address_str(), "192.168.2.1");
    EXPECT_FALSE(d.name_server_1.is_valid_and_nonzero());
    EXPECT_EQ(d.timed_reboot, 24);
    EXPECT_STREQ(d.saved_configuration_version(), "1.5.5.1");
}
