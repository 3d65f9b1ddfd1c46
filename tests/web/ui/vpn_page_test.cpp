// The "vpn" page group called as a page calls it, on the service's own
// SSL VPN client (not started): every setting read back, the cuts and
// filters of the texts, texts that would break their record refused, the
// password never answered, the state and uptime on the manager's clock,
// and the answers without the client, for a guest, and for missing
// arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/vpn/manager.h"
#include "qv/zel/web/service.h"
#include "qv/zel/web/vpn_page.h"
#include "web/ui/handler_steps.h"

namespace {

using lum::test::get_call;
using lum::test::handler_step;
using lum::test::set_call;
namespace web = qv::zel::web;

// Binds m into the get and set handlers, so that one list of steps can go through both. A step
// holds its source line, the handler to call, the arguments and the expected answer. m may be
// null. Texts passed with c_str() must outlive the call.
void run(qv::zel::vpn::manager* m, std::vector<handler_step> const& steps) {
    lum::test::run_handler_steps(
        "vpn",
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::vpn_get_handler(m, r, argc, argv);
        },
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::vpn_set_handler(m, r, argc, argv);
        },
        steps);
}

// The missing client is noticed before anything else: an unknown item and a call without arguments
// also answer -1 here, where TheSettings gets -10 and -122 for them.
TEST(VpnPage, WithoutTheClientEveryItemAnswersMinusOne) {
    std::vector<handler_step> steps;
    // The two extra arguments fill any index and value an item may need, so that -1 cannot come
    // from a short argument list.
    for (char const* item : {"enabled", "remote-addr", "state", "uptime", "whatever"}) {
        steps.push_back({__LINE__, get_call, {item, "0", "1"}, "-1"});
        steps.push_back({__LINE__, set_call, {item, "0", "1"}, "-1"});
    }
    steps.push_back({__LINE__, get_call, {}, "-1"});
    run(nullptr, steps);
}

// The steps run in order on one manager, so a get reads what the sets before it left, and a get
// after a refused set shows that the old value stayed. A set that is taken answers 0, an unknown
// item or an index other than 0 and 1 answers -10, a refused text -11 and a missing argument -122.
TEST(VpnPage, TheSettings) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::vpn::manager* m = s.get_arena().ssl_vpn.get();
        // A failed ASSERT returns from this lambda only, and needs it to return void. It keeps a
        // null m from being dereferenced after run.
        ASSERT_TRUE(m);
        // Longer than the limit of 80 for a remote address, so the read must give exactly 80
        // characters.
        std::string const long_name(100, 'h');
        // Ten characters more than a user name keeps: 60 go in and 50 come back, with the answer
        // still 0. Too long a text is cut, not refused.
        std::string const long_user(60, 'u');
        // In a remote address ';' is dropped and the first blank or line break after the name ends
        // it, so "a;b\nremote evil" leaves "ab". Any nonzero flag reads back as 1. A user name
        // with ';' is refused, yet the password "p;w" is taken; line breaks are refused in both.
        // The item client-client can be set but not read, and state can be read but not set; the
        // wrong direction answers -10, like an unknown item.
        run(m, {
            // the defaults
            {__LINE__, get_call, {"enabled"}, "0"},
            {__LINE__, get_call, {"mode"}, "1"},
            {__LINE__, get_call, {"protocol"}, "0"},
            {__LINE__, get_call, {"layer"}, "1"},
            {__LINE__, get_call, {"ping-int"}, "30"},
            {__LINE__, get_call, {"ping-timeout"}, "120"},
            {__LINE__, get_call, {"crypto"}, "2"},
            {__LINE__, get_call, {"tun-mtu"}, "1500"},
            {__LINE__, get_call, {"reneg-secs"}, "3600"},
            {__LINE__, get_call, {"remote-port", "1"}, "1194"},
            {__LINE__, get_call, {"remote-addr", "0"}, ""},
            // remotes: host-name characters, cut at 80, only 0 and 1
            {__LINE__, set_call, {"remote-addr", "0", "  vpn.example.net trailing"}, "0"},
            {__LINE__, get_call, {"remote-addr", "0"}, "vpn.example.net"},
            {__LINE__, set_call, {"remote-addr", "1", "a;b\nremote evil"}, "0"},
            {__LINE__, get_call, {"remote-addr", "1"}, "ab"},
            {__LINE__, set_call, {"remote-addr", "1", long_name.c_str()}, "0"},
            {__LINE__, get_call, {"remote-addr", "1"}, std::string(80, 'h')},
            {__LINE__, set_call, {"remote-port", "0", "443"}, "0"},
            {__LINE__, get_call, {"remote-port", "0"}, "443"},
            {__LINE__, get_call, {"remote-addr", "2"}, "-10"},
            {__LINE__, set_call, {"remote-addr", "2", "x"}, "-10"},
            {__LINE__, set_call, {"remote-port", "-1", "1"}, "-10"},
            {__LINE__, get_call, {"remote-addr"}, "-122"},
            {__LINE__, set_call, {"remote-addr", "0"}, "-122"},
            // flags and numbers
            {__LINE__, set_call, {"loopback", "1"}, "0"},
            {__LINE__, get_call, {"loopback"}, "1"},
            {__LINE__, set_call, {"enabled", "7"}, "0"},
            {__LINE__, get_call, {"enabled"}, "1"},
            {__LINE__, set_call, {"bridge-to-lan", "1"}, "0"},
            {__LINE__, get_call, {"bridge-to-lan"}, "1"},
            {__LINE__, set_call, {"user-auth", "1"}, "0"},
            {__LINE__, get_call, {"user-auth"}, "1"},
            {__LINE__, set_call, {"remoteCertIsNSCertTypeServer", "0"}, "0"},
            {__LINE__, get_call, {"remoteCertIsNSCertTypeServer"}, "0"},
            {__LINE__, set_call, {"mode", "2"}, "0"},
            {__LINE__, set_call, {"protocol", "1"}, "0"},
            {__LINE__, set_call, {"layer", "0"}, "0"},
            {__LINE__, set_call, {"ping-int", "10"}, "0"},
            {__LINE__, set_call, {"ping-timeout", "60"}, "0"},
            {__LINE__, set_call, {"comp", "2"}, "0"},
            {__LINE__, set_call, {"crypto", "5"}, "0"},
            {__LINE__, set_call, {"tun-mtu", "1400"}, "0"},
            {__LINE__, set_call, {"fragment", "1300"}, "0"},
            {__LINE__, set_call, {"reneg-secs", "x"}, "0"},   // not a number: 0
            {__LINE__, get_call, {"mode"}, "2"},
            {__LINE__, get_call, {"protocol"}, "1"},
            {__LINE__, get_call, {"layer"}, "0"},
            {__LINE__, get_call, {"ping-int"}, "10"},
            {__LINE__, get_call, {"ping-timeout"}, "60"},
            {__LINE__, get_call, {"comp"}, "2"},
            {__LINE__, get_call, {"crypto"}, "5"},
            {__LINE__, get_call, {"tun-mtu"}, "1400"},
            {__LINE__, get_call, {"fragment"}, "1300"},
            {__LINE__, get_call, {"reneg-secs"}, "0"},
            {__LINE__, set_call, {"client-client", "1"}, "0"},
            {__LINE__, get_call, {"client-client"}, "-10"},
            // the store's name, the login
            {__LINE__, set_call, {"cert", "client <one>; two"}, "0"},
            {__LINE__, get_call, {"cert"}, "client &lt;one&gt;; two"},
            {__LINE__, set_call, {"cert", "a\nb"}, "-11"},
            {__LINE__, get_call, {"cert"}, "client &lt;one&gt;; two"},
            {__LINE__, set_call, {"user", "ann"}, "0"},
            {__LINE__, set_call, {"user", "a;p=evil"}, "-11"},
            {__LINE__, set_call, {"user", "ann\nsecond"}, "-11"},
            {__LINE__, get_call, {"user"}, "ann"},
            {__LINE__, set_call, {"user", long_user.c_str()}, "0"},
            {__LINE__, get_call, {"user"}, std::string(50, 'u')},
            {__LINE__, set_call, {"pass", "p;w"}, "0"},
            {__LINE__, set_call, {"pass", ""}, "0"},          // keeps it
            {__LINE__, set_call, {"pass", "p\r\nw"}, "-11"},
            {__LINE__, get_call, {"pass"}, ""},
            // state
            {__LINE__, get_call, {"state"}, "0"},
            {__LINE__, get_call, {"error"}, "0"},
            {__LINE__, get_call, {"uptime"}, ""},
            {__LINE__, get_call, {"brief-state"}, "0"},
            {__LINE__, set_call, {"state", "9"}, "-10"},
            {__LINE__, set_call, {"restart"}, "0"},
            {__LINE__, get_call, {"colour"}, "-10"},
            {__LINE__, set_call, {"colour", "1"}, "-10"},
            {__LINE__, set_call, {"enabled"}, "-122"},
            {__LINE__, get_call, {}, "-122"},
        });
        // The guard has to last as long as d, which refers to the manager's own settings and is
        // not a copy.
        lum::os::mutex_guard g(m->mutex());
        auto const& d = m->settings();
        // The page answers an empty text for the password, so the stored one can only be checked
        // here. It is still the first one set: the empty text and the one with a line break did
        // not replace it.
        EXPECT_EQ(d.password, "p;w");
        // A restart from the page only leaves a request in the settings. It is still there because
        // the client is not running.
        EXPECT_TRUE(d.restart_request);
        // The name is stored as it was typed; the &lt; and &gt; seen by the get steps are made for
        // the answer alone.
        EXPECT_EQ(d.store_name(), "client <one>; two");
    });
}

// The uptime is the manager's clock less the time the connection came up, shown as hours, minutes
// and seconds: 5000 = 1 * 3600 + 23 * 60 + 20 gives 01:23:20.
TEST(VpnPage, UptimeWhileConnected) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::vpn::manager* m = s.get_arena().ssl_vpn.get();
        ASSERT_TRUE(m);
        qv::zel::vpn::manager::timing t;
        // A fixed clock keeps the expected text the same however long the test takes.
        t.uptime = [] { return 5000ul; };   // up since 0
        m->set_timing(t);
        {
            // The inner block releases the mutex before run, so the handlers are called with it
            // free.
            lum::os::mutex_guard g(m->mutex());
            // The state is written by hand, as no started client is there to reach it. The page
            // gives it as the number 9, and only the uptime text depends on it further.
            m->settings().state = qv::zel::vpn::connected;
        }
        run(m, {
            {__LINE__, get_call, {"state"}, "9"},
            {__LINE__, get_call, {"uptime"}, "01:23:20"},
        });
    });
}

// Goes through the web service's own set handler instead of run, because the handlers that run
// calls are given no chance to show the service's refusal.
TEST(VpnPage, AGuestChangesNothing) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& w = s.get_web();
        auto handler = [&](lum::web::request& r, int argc, char const** argv) {
            return w.zel_set_handler(r, argc, argv);
        };
        // One handler serves for both kinds of call, since the steps only set. The rights "r--"
        // lack writing, and both an item with a value and the bare restart command are denied.
        lum::test::run_handler_steps("vpn", handler, handler, {
            {__LINE__, set_call, {"enabled", "1"}, "Access denied"},
            {__LINE__, set_call, {"restart"}, "Access denied"},
        }, "r--");
        // The answer alone would not prove that the call stopped in time, so the settings are
        // checked too: both flags must still be off.
        lum::os::mutex_guard g(s.get_arena().ssl_vpn->mutex());
        EXPECT_FALSE(s.get_arena().ssl_vpn->settings().enabled);
        EXPECT_FALSE(s.get_arena().ssl_vpn->settings().restart_request);
    });
}

}  // namespace
