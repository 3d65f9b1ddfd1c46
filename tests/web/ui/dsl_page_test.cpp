// The "dsl" page group called as a page calls it, on a Sarn unit's own
// DSL manager (not started: no module answers) and on a unit without the
// module: the line's settings, texts and statistics cells, the event
// outputs of both generators, the connection list and every connection
// item, with the answer codes of missing arguments, rows and columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/web/dsl_page.h"
#include "web/ui/handler_steps.h"

namespace {

using lum::test::get_call;
using lum::test::handler_step;
using lum::test::set_call;
namespace web = qv::zel::web;

// Factory data of a unit with the DSL module. A service made without these options has no manager,
// which the first test relies on.
constexpr char const* dsl_board = "/etc/sim/boards/sarn-rev2";
// A fixed clock makes the uptime texts exact: a connection made at 99900 has been up for 100
// seconds whenever the test runs.
constexpr unsigned long clock_now = 100000;   // the page's uptime clock, seconds

// Changes the factory data alone and leaves the other options at their defaults.
lum::test::own_service_options dsl_unit() {
    lum::test::own_service_options o;
    o.factory_data = dsl_board;
    return o;
}

// Runs the steps against a manager that may be null, which stands for a unit without the module.
// The two lambdas adapt the handlers, which want the manager and, for gets, the clock, to the
// plain request and argument form the step runner calls.
void run(qv::zel::dsl::manager* m, std::vector<handler_step> const& steps) {
    web::uptime_clock const clock = [] { return clock_now; };
    lum::test::run_handler_steps(
        "dsl",
        [&](lum::web::request& r, int argc, char const** argv) {
            // The get handler alone takes the clock, since the current and total uptime are worked
            // out when they are read.
            return web::dsl_get_handler(m, r, argc, argv, clock);
        },
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::dsl_set_handler(m, r, argc, argv);
        },
        steps);
}

// Pins the order of the checks for a null manager. An empty get still answers -122, so the
// arguments are counted first; after that even an unknown item answers -10, so the module is
// checked before the name. The get of support is the one call with a real answer, while a set of
// support is refused like the others.
TEST(DslPage, WithoutTheModuleOnlySupportAnswers) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        // The steps below pass a null manager, and this shows that a unit without the module
        // really has none.
        ASSERT_FALSE(s.get_arena().dsl);
        run(nullptr, {
            {__LINE__, get_call, {"support"}, "0"},
            {__LINE__, get_call, {"mode"}, "-10"},
            {__LINE__, get_call, {"conn", "max"}, "-10"},
            {__LINE__, get_call, {"whatever"}, "-10"},
            {__LINE__, set_call, {"conn", "add"}, "-10"},
            {__LINE__, set_call, {"config-change"}, "-10"},
            {__LINE__, set_call, {"support"}, "-10"},
            {__LINE__, get_call, {}, "-122"},
        });
    });
}

// Covers everything that belongs to the line and not to a connection. The first steps read
// defaults and seeded texts, later ones change settings and read them back, and the final checks
// look into the manager's data for what the page cannot show whole.
TEST(DslPage, TheLine) {
    lum::test::with_own_service(dsl_unit(), [](qv::zel::service& s) {
        s.read_config();
        qv::zel::dsl::manager* m = s.get_arena().dsl.get();
        ASSERT_TRUE(m);
        {
            // The data is changed under the manager's mutex, and the braces let it go before the
            // steps call the handlers.
            lum::os::mutex_guard g(m->get_mutex());
            auto& d = m->get_data();
            // The angle brackets are there to show that a statistics cell is escaped for HTML: the
            // page answers &lt;8128&gt; for this value.
            d.basic[1] = {"Downstream", "<8128>"};
            // Row 20 is the last one the page can reach in the extended table; the steps read it
            // and get -111 for row 21. The same table answers for any name that is not one of the
            // three known ones, here "anything".
            d.extended[20] = {"last", "row"};
            d.mode = "G.DMT";
        }
        // In the statistics a bad column answers -121 and a bad row -111; row 9 with column 2 has
        // both wrong and answers -121. The row limits differ by table: basic has rows 0 to 4,
        // g-dmt 0 to 3, adsl-2 0 to 7. In the events a bad generator answers -1, an unknown output
        // -15, and an inhibit can be read but a set of it answers -22, like an unknown item.
        run(m, {
            {__LINE__, get_call, {"support"}, "1"},
            {__LINE__, get_call, {"status"}, "Idle"},
            {__LINE__, get_call, {"fw-ver"}, "N/A"},
            {__LINE__, get_call, {"mode"}, "G.DMT"},
            {__LINE__, get_call, {"line-status"}, ""},
            {__LINE__, get_call, {"errored"}, std::to_string(m->error_state())},
            {__LINE__, get_call, {"conn-errored"}, std::to_string(m->connection_error_state())},
            {__LINE__, get_call, {"module-state"}, "0"},
            // modulations: all six on by default, bits over 31 read 0 and change nothing
            {__LINE__, get_call, {"mod", "0"}, "1"},
            {__LINE__, get_call, {"mod", "6"}, "0"},
            {__LINE__, set_call, {"mod", "0", "0"}, "0"},
            {__LINE__, get_call, {"mod", "0"}, "0"},
            {__LINE__, set_call, {"mod", "6", "1"}, "0"},
            {__LINE__, get_call, {"mod", "6"}, "1"},
            {__LINE__, set_call, {"mod", "40", "1"}, "0"},
            {__LINE__, get_call, {"mod", "40"}, "0"},
            {__LINE__, get_call, {"mod", "4294967296"}, "0"},
            {__LINE__, get_call, {"mod"}, "-122"},
            {__LINE__, set_call, {"mod", "1"}, "-122"},
            // capability: the enable flag alone, or with bit swap and SRA
            {__LINE__, get_call, {"enabled"}, "1"},
            {__LINE__, get_call, {"bitswap"}, "1"},
            {__LINE__, set_call, {"capability", "0", "1", "1"}, "0"},
            {__LINE__, get_call, {"enabled"}, "0"},
            {__LINE__, set_call, {"capability", "1", "0", "1"}, "0"},
            {__LINE__, get_call, {"bitswap"}, "0"},
            {__LINE__, get_call, {"sra"}, "1"},
            {__LINE__, set_call, {"capability", "1", "0"}, "-122"},
            {__LINE__, set_call, {"ppp-mtu", "1400"}, "0"},
            {__LINE__, get_call, {"ppp-mtu"}, "1400"},
            {__LINE__, set_call, {"wan-mtu", "99999999999"}, "0"},   // the largest int, not -1
            {__LINE__, get_call, {"wan-mtu"}, "2147483647"},
            {__LINE__, set_call, {"ppp-debug", "2"}, "0"},
            {__LINE__, get_call, {"ppp-debug"}, "1"},
            {__LINE__, set_call, {"ppp-mtu"}, "-122"},
            // statistics: the column before the row, each table its rows
            {__LINE__, get_call, {"stats", "basic", "1", "0"}, "Downstream"},
            {__LINE__, get_call, {"stats", "basic", "1", "1"}, "&lt;8128&gt;"},
            {__LINE__, get_call, {"stats", "basic", "4", "1"}, ""},
            {__LINE__, get_call, {"stats", "basic", "5", "0"}, "-111"},
            {__LINE__, get_call, {"stats", "basic", "0", "2"}, "-121"},
            {__LINE__, get_call, {"stats", "basic", "9", "2"}, "-121"},
            {__LINE__, get_call, {"stats", "basic", "-1", "0"}, "-111"},
            {__LINE__, get_call, {"stats", "basic", "0", "-1"}, "-121"},
            {__LINE__, get_call, {"stats", "basic", "x", "0"}, "-111"},
            {__LINE__, get_call, {"stats", "g-dmt", "3", "0"}, ""},
            {__LINE__, get_call, {"stats", "g-dmt", "4", "0"}, "-111"},
            {__LINE__, get_call, {"stats", "adsl-2", "7", "1"}, ""},
            {__LINE__, get_call, {"stats", "adsl-2", "8", "1"}, "-111"},
            {__LINE__, get_call, {"stats", "anything", "20", "0"}, "last"},
            {__LINE__, get_call, {"stats", "anything", "21", "0"}, "-111"},
            {__LINE__, get_call, {"stats", "basic", "1"}, "-122"},
            // the two event generators
            {__LINE__, get_call, {"events", "count"}, "2"},
            {__LINE__, get_call, {"events", "1", "outputs", "email", "active"}, "0"},
            {__LINE__, set_call, {"events", "1", "outputs", "email", "1", "0"}, "0"},
            {__LINE__, get_call, {"events", "1", "outputs", "email", "active"}, "1"},
            {__LINE__, get_call, {"events", "1", "outputs", "email", "inactive"}, "0"},
            {__LINE__, get_call, {"events", "0", "outputs", "email", "active"}, "0"},
            {__LINE__, set_call, {"events", "0", "outputs", "snmp", "0", "7"}, "0"},
            {__LINE__, get_call, {"events", "0", "outputs", "snmp", "gone"}, "1"},
            {__LINE__, get_call, {"events", "0", "outputs", "snmp", "active"}, "0"},
            {__LINE__, get_call, {"events", "0", "inhibit", "sms", "active"}, "0"},
            {__LINE__, get_call, {"events", "0", "outputs", "fax", "active"}, "-15"},
            {__LINE__, set_call, {"events", "0", "inhibit", "sms", "1", "1"}, "-22"},
            {__LINE__, get_call, {"events", "2", "outputs", "email", "active"}, "-1"},
            {__LINE__, set_call, {"events", "x", "outputs", "email", "1", "1"}, "-1"},
            {__LINE__, get_call, {"events", "0", "outputs", "email"}, "-122"},
            {__LINE__, set_call, {"events", "0", "outputs", "email", "1"}, "-122"},
            {__LINE__, get_call, {"events", "0"}, "-122"},
            {__LINE__, get_call, {"events"}, "-122"},
            {__LINE__, get_call, {"colour"}, "-22"},
            {__LINE__, set_call, {"colour"}, "-22"},
            {__LINE__, set_call, {}, "-122"},
        });
        // The steps are over, so the mutex can be held until the end of the test while the data is
        // read directly.
        lum::os::mutex_guard g(m->get_mutex());
        auto& d = m->get_data();
        // The six default modulations are bits 0 to 5, which makes 63. Clearing bit 0 leaves 62
        // and setting bit 6 adds 64, so 126; the set of bit 40 answered 0 but must not show up
        // here.
        EXPECT_EQ(d.modulation_mask, 126u);
        // The step set email to active 1 and inactive 0 on generator 1, and only the active bit is
        // stored, which gives 1.
        EXPECT_EQ(d.generators[1]->get_event_output(qv::zel::events::email), 1u);
    });
}

// Takes the connection list from empty to full. The first table adds two connections and tries
// each item on the first, the middle part puts that one into a connected state by hand because no
// module runs, and the rest deletes and refills.
TEST(DslPage, TheConnections) {
    lum::test::with_own_service(dsl_unit(), [](qv::zel::service& s) {
        s.read_config();
        qv::zel::dsl::manager* m = s.get_arena().dsl.get();
        ASSERT_TRUE(m);
        // An add answers the new index, and if-idx is 40 plus the index at that time. A refused
        // text answers -11 and the old one stays: a label may not hold a semicolon, a line break
        // or 33 characters. The password may hold semicolons but no carriage return. A bad index
        // and an unknown item both answer -10, while an address that is no dotted quad answers 0
        // and is stored as none.
        run(m, {
            {__LINE__, get_call, {"conn", "count"}, "0"},
            {__LINE__, get_call, {"conn", "max"}, "8"},
            {__LINE__, get_call, {"conn", "0", "label"}, "-10"},
            {__LINE__, set_call, {"conn", "add"}, "0"},
            {__LINE__, set_call, {"conn", "add"}, "1"},
            {__LINE__, get_call, {"conn", "count"}, "2"},
            {__LINE__, get_call, {"conn", "max"}, "8"},
            {__LINE__, get_call, {"conn", "1", "vpi"}, "8"},
            {__LINE__, get_call, {"conn", "1", "vci"}, "35"},
            {__LINE__, get_call, {"conn", "0", "if-idx"}, "40"},
            {__LINE__, get_call, {"conn", "1", "if-idx"}, "41"},
            // texts that would break their record are refused, and change nothing
            {__LINE__, set_call, {"conn", "0", "label", "Office"}, "0"},
            {__LINE__, set_call, {"conn", "0", "label", "a;b"}, "-11"},
            {__LINE__, set_call, {"conn", "0", "label", "a\r\nb"}, "-11"},
            {__LINE__, set_call, {"conn", "0", "label", "123456789012345678901234567890123"}, "-11"},
            {__LINE__, get_call, {"conn", "0", "label"}, "Office"},
            {__LINE__, set_call, {"conn", "0", "label", "<b>"}, "0"},
            {__LINE__, get_call, {"conn", "0", "label"}, "&lt;b&gt;"},
            {__LINE__, set_call, {"conn", "0", "ppp-user", "user@isp"}, "0"},
            {__LINE__, set_call, {"conn", "0", "ppp-user", "eve\nx"}, "-11"},
            {__LINE__, get_call, {"conn", "0", "ppp-user"}, "user@isp"},
            {__LINE__, set_call, {"conn", "0", "ppp-pass", "s;cr;et"}, "0"},   // a whole value
            {__LINE__, set_call, {"conn", "0", "ppp-pass", ""}, "0"},          // keeps it
            {__LINE__, set_call, {"conn", "0", "ppp-pass", "a\rb"}, "-11"},
            {__LINE__, get_call, {"conn", "0", "ppp-pass"}, ""},
            {__LINE__, set_call, {"conn", "0", "ppp-service", "svc"}, "0"},
            {__LINE__, get_call, {"conn", "0", "ppp-service"}, "svc"},
            // numbers and flags
            {__LINE__, set_call, {"conn", "0", "vpi", "0"}, "0"},
            {__LINE__, set_call, {"conn", "0", "vci", "100"}, "0"},
            {__LINE__, set_call, {"conn", "0", "serv-cat", "2"}, "0"},
            {__LINE__, set_call, {"conn", "0", "pcr", "4000"}, "0"},
            {__LINE__, set_call, {"conn", "0", "scr", "3000"}, "0"},
            {__LINE__, set_call, {"conn", "0", "mbs", "100"}, "0"},
            {__LINE__, set_call, {"conn", "0", "qos", "1"}, "0"},
            {__LINE__, set_call, {"conn", "0", "conn-type", "2"}, "0"},
            {__LINE__, set_call, {"conn", "0", "encap", "1"}, "0"},
            {__LINE__, set_call, {"conn", "0", "ppp-auth", "2"}, "0"},
            {__LINE__, set_call, {"conn", "0", "mer-mode", "0"}, "0"},
            {__LINE__, set_call, {"conn", "0", "use-dns", "0"}, "0"},
            {__LINE__, set_call, {"conn", "0", "enabled", "1"}, "0"},
            {__LINE__, set_call, {"conn", "0", "timeout", "300"}, "0"},
            {__LINE__, get_call, {"conn", "0", "vpi"}, "0"},
            {__LINE__, get_call, {"conn", "0", "vci"}, "100"},
            {__LINE__, get_call, {"conn", "0", "serv-cat"}, "2"},
            {__LINE__, get_call, {"conn", "0", "pcr"}, "4000"},
            {__LINE__, get_call, {"conn", "0", "scr"}, "3000"},
            {__LINE__, get_call, {"conn", "0", "mbs"}, "100"},
            {__LINE__, get_call, {"conn", "0", "qos"}, "1"},
            {__LINE__, get_call, {"conn", "0", "conn-type"}, "2"},
            {__LINE__, get_call, {"conn", "0", "encap"}, "1"},
            {__LINE__, get_call, {"conn", "0", "ppp-auth"}, "2"},
            {__LINE__, get_call, {"conn", "0", "mer-mode"}, "0"},
            {__LINE__, get_call, {"conn", "0", "use-dns"}, "0"},
            {__LINE__, get_call, {"conn", "0", "enabled"}, "1"},
            {__LINE__, get_call, {"conn", "0", "timeout"}, "300"},
            // addresses: dotted quads only, never a name; 0.0.0.0 answers empty
            {__LINE__, set_call, {"conn", "0", "mer-ip", "192.0.2.7"}, "0"},
            {__LINE__, set_call, {"conn", "0", "mer-nm", "255.255.255.0"}, "0"},
            {__LINE__, set_call, {"conn", "0", "mer-gw", "0.0.0.0"}, "0"},
            {__LINE__, get_call, {"conn", "0", "mer-ip"}, "192.0.2.7"},
            {__LINE__, get_call, {"conn", "0", "mer-nm"}, "255.255.255.0"},
            {__LINE__, get_call, {"conn", "0", "mer-gw"}, ""},
            {__LINE__, set_call, {"conn", "0", "mer-ip", "localhost"}, "0"},
            {__LINE__, get_call, {"conn", "0", "mer-ip"}, ""},
            // down: no current uptime, counters at zero
            {__LINE__, get_call, {"conn", "0", "connected"}, "0"},
            {__LINE__, get_call, {"conn", "0", "curr-uptime"}, ""},
            {__LINE__, get_call, {"conn", "0", "total-uptime"}, "00:00:00"},
            {__LINE__, get_call, {"conn", "0", "bytes-rx"}, "0 B"},
            {__LINE__, get_call, {"conn", "0", "packets-tx"}, "0"},
            // what is not there
            {__LINE__, get_call, {"conn", "0", "colour"}, "-10"},
            {__LINE__, set_call, {"conn", "0", "colour", "1"}, "-10"},
            {__LINE__, get_call, {"conn", "2", "label"}, "-10"},
            {__LINE__, get_call, {"conn", "-1", "label"}, "-10"},
            {__LINE__, get_call, {"conn", "x", "label"}, "-10"},
            {__LINE__, set_call, {"conn", "8", "label", "x"}, "-10"},
            {__LINE__, get_call, {"conn", "0"}, "-122"},
            {__LINE__, set_call, {"conn", "0", "label"}, "-122"},
            {__LINE__, set_call, {"conn", "del"}, "-122"},
            {__LINE__, get_call, {"conn"}, "-122"},
        });
        {
            // Connection data falls under the manager's mutex too. The block ends before the next
            // steps, which call the handlers and delete this very connection, so the reference c
            // does not live on past it.
            lum::os::mutex_guard g(m->get_mutex());
            auto& c = m->get_connection(0)->get_data();
            // The page answers an empty password in all cases, so the stored one has to be read
            // here. It also proves that neither the empty set nor the refused "a\rb" replaced it.
            EXPECT_STREQ(c.ppp_password.peek(), "s;cr;et");
            // connected for 100 s after a day of earlier connects
            c.state = qv::zel::dsl::conn_connected;
            // The connect time is on the page's uptime clock and not the wall clock: 100000 - 100
            // = 99900, which the page shows as 00:01:40.
            c.connect_time = clock_now - 100;
            // Holds the time of earlier connects without the running one. The page adds the two
            // while connected: 86400 + 100 seconds read "1 day 00:01:40".
            c.total_uptime = 86400;
            // Sizes are divided by 1024 although the unit reads kB: 1536 / 1024 gives "1.50 kB".
            c.rx_bytes.Set(1536);
            // Packet counts are not scaled, just grouped in thousands, so this reads "1,234,567".
            c.tx_packets.Set(1234567);
        }
        // After the delete of 0 the second connection sits at index 0 but still answers if-idx 41,
        // so the interface number belongs to the connection and not to its place. Deleting 5 or
        // "x" answers 0 and removes nothing; the count of 1 shows that "x" was not taken for index
        // 0.
        run(m, {
            {__LINE__, get_call, {"conn", "0", "connected"}, "1"},
            {__LINE__, get_call, {"conn", "0", "curr-uptime"}, "00:01:40"},
            {__LINE__, get_call, {"conn", "0", "total-uptime"}, "1 day 00:01:40"},
            {__LINE__, get_call, {"conn", "0", "bytes-rx"}, "1.50 kB"},
            {__LINE__, get_call, {"conn", "0", "packets-tx"}, "1,234,567"},
            // deleting moves the later ones down
            {__LINE__, set_call, {"conn", "del", "0"}, "0"},
            {__LINE__, set_call, {"conn", "del", "5"}, "0"},
            {__LINE__, set_call, {"conn", "del", "x"}, "0"},
            {__LINE__, get_call, {"conn", "count"}, "1"},
            {__LINE__, get_call, {"conn", "0", "if-idx"}, "41"},
        });
        // One connection is left from the steps above, so the adds start at n = 1 and answer 1 to
        // 7, which fills the eight places.
        for (int n = 1; n < qv::zel::dsl::manager::max_connections; ++n)
            run(m, {{__LINE__, set_call, {"conn", "add"}, std::to_string(n)}});
        // The ninth add answers -1 and the count stays at 8, so a refused add leaves no half-made
        // connection behind.
        run(m, {
            {__LINE__, set_call, {"conn", "add"}, "-1"},
            {__LINE__, get_call, {"conn", "count"}, "8"},
        });
    });
}

}  // namespace
