// The "gre" page group as the GRE page calls it: the tunnel list up to its
// five tunnels, one tunnel's fields, the add, change, single settings,
// counter reset and delete, with their argument counts; the tunnels the
// manager holds afterwards.
#include <gtest/gtest.h>

#include <string>

#include "daemon/own_service.h"
#include "lum/os/mutex.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/statistics.h"
#include "qv/zel/web/gre_page.h"
#include "web/ui/group_steps.h"

namespace {

using lum::test::get;
using lum::test::set;
using lum::test::with_own_service;
namespace web = qv::zel::web;

// Names the group and its two handlers once for every table below. run_steps hands this to
// call_group, which puts "gre" in front of the step's arguments, so the tables list only what
// follows the group name. The step's get or set flag picks the handler, and the answer is compared
// as text.
constexpr lum::test::page_group_handlers gre{"gre", web::gre_get_handler, web::gre_set_handler};

// Always the same instant, so an age measured between two readings comes out as 0 and can be
// compared as fixed text.
long still_clock() { return 1000; }

TEST(GrePage, AddChangeAndRemoveUpToFiveTunnels) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        run_steps(a, gre, {
            {__LINE__, get, {"max"}, "5"},
            {__LINE__, get, {"size"}, "0"},
            {__LINE__, set, {"add", "Depot link x", "1", "192.0.2.1", "192.0.2.2", "10.9.0.1", "40",
                             "0.0.0.0"}, "0"},
            // the label is cut at its first blank; the netmask held to 32
            {__LINE__, get, {"label", "0"}, "Depot"},
            {__LINE__, get, {"interfaceNetmask", "0"}, "32"},
            {__LINE__, get, {"tunnelLocalIp", "0"}, "192.0.2.1"},
            {__LINE__, get, {"tunnelRemoteIp", "0"}, "192.0.2.2"},
            {__LINE__, get, {"interfaceAddress", "0"}, "10.9.0.1"},
            {__LINE__, get, {"interfacePeerIp", "0"}, ""},
            {__LINE__, get, {"enabled", "0"}, "1"},
            {__LINE__, get, {"configured", "0"}, "1"},
            {__LINE__, get, {"service-state", "0"}, "2"},   // enabled, its link down
            {__LINE__, set, {"add", "Fourteen_chars", "0", "192.0.2.1", "198.51.100.9", "10.9.1.1",
                             "30", "10.9.1.2"}, "1"},
            {__LINE__, get, {"label", "1"}, "Fourteen_c"},
            {__LINE__, get, {"service-state", "1"}, "0"},   // not enabled
            {__LINE__, set, {"add", "c", "1", "", "", "", "24", ""}, "2"},
            {__LINE__, set, {"add", "d", "1", "", "", "", "24", ""}, "3"},
            {__LINE__, set, {"add", "e", "1", "", "", "", "24", ""}, "4"},
            {__LINE__, get, {"size"}, "5"},
            {__LINE__, set, {"add", "f", "1", "", "", "", "24", ""}, "-1"},
            {__LINE__, get, {"size"}, "5"},
            // the smallest free number
            {__LINE__, set, {"2", "delete"}, "0"},
            {__LINE__, get, {"label", "2"}, "-122"},
            {__LINE__, set, {"add", "again", "1", "", "", "", "24", ""}, "2"},
            {__LINE__, get, {"label", "2"}, "again"},
            {__LINE__, set, {"1", "change", "Renamed", "1", "192.0.2.1", "0.0.0.0", "10.9.2.1",
                             "24", "10.9.2.2"}, "0"},
            {__LINE__, get, {"label", "1"}, "Renamed"},
            {__LINE__, get, {"tunnelRemoteIp", "1"}, ""},
            {__LINE__, get, {"interfacePeerIp", "1"}, "10.9.2.2"},
            {__LINE__, get, {"enabled", "1"}, "1"},
            {__LINE__, set, {"1", "ttl", "64"}, "0"},
            {__LINE__, set, {"1", "keepaliveMaxIdleSecond", "10"}, "0"},
            {__LINE__, set, {"1", "keepaliveRetry", "3"}, "0"},
            {__LINE__, set, {"1", "debug", "1"}, "0"},
            {__LINE__, set, {"1", "enabled", "0"}, "0"},
            {__LINE__, get, {"ttl", "1"}, "64"},
            {__LINE__, get, {"keepaliveMaxIdleSecond", "1"}, "10"},
            {__LINE__, get, {"keepaliveRetry", "1"}, "3"},
            {__LINE__, get, {"debug", "1"}, "1"},
            {__LINE__, get, {"enabled", "1"}, "0"},
        });
        auto& m = a.gre;
        // Taken only after the steps have run, and held to the end of the lambda while the tunnel
        // is read directly.
        lum::os::mutex_guard held(m.mutex());
        // Five adds, one refused, one delete and one more add: 5 - 1 + 1 = 5.
        EXPECT_EQ(m.TunnelCount(), 5);
        qv::zel::Gre::GreTunnel* t = m.Tunnel(1);
        // The fatal form leaves the lambda here, before the pointer is used.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->label, "Renamed");
        // The add gave this tunnel 30; the later change replaced it with 24.
        EXPECT_EQ(t->interfaceNetmask, 24);
        // The change passed enabled as 1, and the single setting after it turned it off, so the
        // last step wins.
        EXPECT_FALSE(t->enabled);
        EXPECT_TRUE(t->debug);
        EXPECT_TRUE(t->is_changed());   // the monitor rebuilds it
    });
}

// On the set side the argument count is checked before the item's name: "colour" without a value
// answers -123, with one -124. A tunnel number that is absent or no number answers -122, so "zero"
// is not taken as 0.
TEST(GrePage, CountsAndRefusals) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // Set before the counter is incremented, so that the increment and the page's reading see
        // the same time.
        qv::zel::Statistics::TimestampCounter::set_clock(still_clock);
        run_steps(a, gre, {
            {__LINE__, set, {"add", "a", "1", "192.0.2.1", "192.0.2.2", "10.9.0.1", "30",
                             "10.9.0.2"}, "0"},
        });
        {
            // The block ends the lock before the next steps call the handlers.
            lum::os::mutex_guard held(a.gre.mutex());
            // Counts one sent keepalive by hand, so no link or traffic is needed.
            a.gre.Tunnel(0)->keepalive().statistics.sent.Increment();
        }
        // A counter with a count shows it with the age of its last increment, here 1000 - 1000 = 0
        // seconds. One at zero shows no age, both when untouched and after kaClear.
        run_steps(a, gre, {
            {__LINE__, get, {"kaSent", "0"}, "1 (0&nbsp;sec)"},
            {__LINE__, get, {"kaReplies", "0"}, "0"},
            {__LINE__, set, {"0", "kaClear"}, "0"},
            {__LINE__, get, {"kaSent", "0"}, "0"},
            {__LINE__, get, {"label"}, "-123"},
            {__LINE__, get, {"label", "0", "x"}, "-123"},
            {__LINE__, get, {"label", "3"}, "-122"},
            {__LINE__, get, {"label", "zero"}, "-122"},
            {__LINE__, get, {"colour", "0"}, "-111"},
            {__LINE__, get, {}, "-122"},
            {__LINE__, set, {}, "-122"},
            {__LINE__, set, {"add", "a", "1"}, "-123"},
            {__LINE__, set, {"0"}, "-122"},
            {__LINE__, set, {"3", "delete"}, "-122"},
            {__LINE__, set, {"any", "delete"}, "-122"},
            {__LINE__, set, {"0", "colour", "1"}, "-124"},
            {__LINE__, set, {"0", "colour"}, "-123"},
            {__LINE__, set, {"0", "ttl"}, "-123"},
            {__LINE__, set, {"0", "change", "b", "1"}, "-123"},
        });
        // The clock belongs to the class, not to this service, so without this the still clock
        // would stay set for tests that follow in the same process.
        qv::zel::Statistics::TimestampCounter::set_clock(nullptr);
        lum::os::mutex_guard held(a.gre.mutex());
        // The refused add and delete left the one tunnel in place, and the refused change to "b"
        // left its label.
        EXPECT_EQ(a.gre.TunnelCount(), 1);
        EXPECT_EQ(a.gre.Tunnel(0)->label, "a");
    });
}

}  // namespace
