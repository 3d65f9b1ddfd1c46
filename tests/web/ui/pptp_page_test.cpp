// The "pptp" page group called as a page calls it, on the service's own
// PPTP/L2TP manager (never checked, so nothing starts): the counts over
// the three records, each record's items with the cuts of their texts,
// validate with its codes, rollback to the stored record, restart, delete,
// the uptime on the manager's clock, and the answers without the
// manager, for a guest and for missing arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/web/pptp_page.h"
#include "qv/zel/web/service.h"
#include "web/ui/handler_steps.h"

namespace {

using lum::test::get_call;
using lum::test::handler_step;
using lum::test::set_call;
namespace web = qv::zel::web;

// Binds the manager to the two page handlers, which take it as their first argument, and runs the
// table with full rights. Each call makes a new page request, but what the steps set stays in the
// manager, so a later run can read what an earlier one left. The pointer may be null, which the
// first test uses.
void run(qv::zel::pptp_l2tp::manager* m, std::vector<handler_step> const& steps) {
    lum::test::run_handler_steps(
        "pptp",
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::pptp_get_handler(m, r, argc, argv);
        },
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::pptp_set_handler(m, r, argc, argv);
        },
        steps);
}

// Tunnel n made complete and valid through the page.
std::vector<handler_step> complete(char const* n, char const* label) {
    // The fields are filled before validate is asked, as it answers with the code of the first one
    // missing or unfit, and 0 only when none is. Domain, type and MTU are left alone, so they are
    // not needed for a valid tunnel. The steps keep the pointers n and label, not copies, so both
    // strings must live until the table has run. A failure names a line in here, whichever tunnel
    // it was for.
    return {
        {__LINE__, set_call, {"label", n, label}, "0"},
        {__LINE__, set_call, {"remote-host", n, "vpn.example.net"}, "0"},
        {__LINE__, set_call, {"username", n, "ann"}, "0"},
        {__LINE__, set_call, {"password", n, "pw"}, "0"},
        {__LINE__, set_call, {"validate", n}, "0"},
    };
}

// The missing manager is noticed before anything else: even the unknown item "whatever" gets -1
// rather than the -100 it would get with a manager present.
TEST(PptpPage, WithoutTheManagerEveryItemAnswersMinusOne) {
    std::vector<handler_step> steps;
    for (char const* item : {"count", "label", "validate", "l2tp-use-loopback", "whatever"}) {
        // Both arguments are always given, though "count" needs neither, so that no answer could
        // come from a missing one.
        steps.push_back({__LINE__, get_call, {item, "0", "1"}, "-1"});
        steps.push_back({__LINE__, set_call, {item, "0", "1"}, "-1"});
    }
    run(nullptr, steps);
}

// Takes tunnel 0 from empty to valid, then through delete and rollback, and last fills the other
// two records. The runs share one manager, so each builds on the one before.
TEST(PptpPage, TheTunnels) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::pptp_l2tp::manager* m = s.get_arena().pptp_l2tp.get();
        // Without this stop a null manager would make every step below fail with -1.
        ASSERT_TRUE(m);
        // Kept in a named string because a step stores only a pointer to its argument; it must
        // outlive the run. Of its 100 characters the page keeps 80.
        std::string const long_host(100, 'h');
        // Validate climbs from 1 to 5 as each field is put right, then gives 0, so the steps
        // cannot be reordered freely. Texts are treated differently: the label loses its leading
        // blanks and keeps ten characters, the user name only drops the semicolon, and the
        // password keeps it. A password is never shown, so its get answers empty. Once tunnel 0 is
        // valid, free falls from 3 to 2 and next-free moves from 0 to 1. The tunnel number is
        // checked before the item's name, so "colour" on 5 answers -10, not -100.
        run(m, {
            {__LINE__, get_call, {"count"}, "3"},
            {__LINE__, get_call, {"free"}, "3"},
            {__LINE__, get_call, {"valid-count"}, "0"},
            {__LINE__, get_call, {"enabled-count"}, "0"},
            {__LINE__, get_call, {"next-free"}, "0"},
            {__LINE__, get_call, {"errored"}, "0"},
            {__LINE__, set_call, {"l2tp-use-loopback", "1"}, "0"},
            {__LINE__, get_call, {"l2tp-use-loopback"}, "1"},
            // validate's codes, in their order
            {__LINE__, set_call, {"validate", "0"}, "1"},
            {__LINE__, set_call, {"label", "0", "9lives"}, "0"},
            {__LINE__, set_call, {"validate", "0"}, "2"},
            {__LINE__, set_call, {"label", "0", "  Office VPN;x"}, "0"},   // text: cut at 10
            {__LINE__, get_call, {"label", "0"}, "Office VPN"},
            {__LINE__, set_call, {"validate", "0"}, "2"},                // a blank
            {__LINE__, set_call, {"label", "0", "HQ-1"}, "0"},
            {__LINE__, set_call, {"validate", "0"}, "3"},
            {__LINE__, set_call, {"remote-host", "0", long_host.c_str()}, "0"},
            {__LINE__, get_call, {"remote-host", "0"}, std::string(80, 'h')},
            {__LINE__, set_call, {"remote-host", "0", " vpn.example.net ;rm"}, "0"},
            {__LINE__, get_call, {"remote-host", "0"}, "vpn.example.net"},
            {__LINE__, set_call, {"validate", "0"}, "4"},
            {__LINE__, set_call, {"username", "0", "ann;x"}, "0"},
            {__LINE__, get_call, {"username", "0"}, "annx"},
            {__LINE__, set_call, {"domain", "0", "CORP"}, "0"},
            {__LINE__, set_call, {"validate", "0"}, "5"},
            {__LINE__, get_call, {"valid", "0"}, "0"},
            // the password: pppd's secrets hold it as one quoted word
            {__LINE__, set_call, {"password", "0", "p\"w"}, "-11"},
            {__LINE__, set_call, {"password", "0", "p\nw"}, "-11"},
            {__LINE__, set_call, {"password", "0", ""}, "0"},   // keeps none: still missing
            {__LINE__, set_call, {"validate", "0"}, "5"},
            {__LINE__, set_call, {"password", "0", "s3;cret"}, "0"},
            {__LINE__, get_call, {"password", "0"}, ""},
            {__LINE__, set_call, {"validate", "0"}, "0"},
            {__LINE__, get_call, {"valid", "0"}, "1"},
            {__LINE__, get_call, {"free"}, "2"},
            {__LINE__, get_call, {"valid-count"}, "1"},
            {__LINE__, get_call, {"next-free"}, "1"},
            {__LINE__, get_call, {"enabled-count"}, "0"},
            {__LINE__, set_call, {"enabled", "0", "1"}, "0"},
            {__LINE__, get_call, {"enabled-count"}, "1"},
            {__LINE__, get_call, {"errored"}, "2"},             // enabled, not connected
            {__LINE__, set_call, {"type", "0", "1"}, "0"},
            {__LINE__, set_call, {"mtu", "0", "1300"}, "0"},
            {__LINE__, set_call, {"auth-windows-server", "0", "1"}, "0"},
            {__LINE__, get_call, {"type", "0"}, "1"},
            {__LINE__, get_call, {"mtu", "0"}, "1300"},
            {__LINE__, get_call, {"auth-windows-server", "0"}, "1"},
            {__LINE__, get_call, {"domain", "0"}, "CORP"},
            {__LINE__, get_call, {"connected", "0"}, "0"},
            {__LINE__, get_call, {"uptime", "0"}, ""},
            {__LINE__, get_call, {"if-key", "0"}, "20"},
            {__LINE__, get_call, {"if-key", "2"}, "22"},
            {__LINE__, get_call, {"if-key", "x"}, "20"},        // no number reads as 0
            // what is not there
            {__LINE__, get_call, {"label", "3"}, "-10"},
            {__LINE__, set_call, {"label", "3", "x"}, "-10"},
            {__LINE__, get_call, {"colour", "0"}, "-100"},
            {__LINE__, set_call, {"colour", "0", "x"}, "-100"},
            {__LINE__, get_call, {"colour", "5"}, "-10"},
            {__LINE__, get_call, {"colour"}, "-122"},
            {__LINE__, get_call, {"label"}, "-122"},
            {__LINE__, set_call, {"label", "0"}, "-122"},
            {__LINE__, set_call, {"l2tp-use-loopback"}, "-122"},
            {__LINE__, get_call, {}, "-122"},
        });
        // rollback reads the stored record again
        m->finalise();
        // Both the changed label and the delete are undone by one rollback, which brings back the
        // values held when finalise ran above.
        run(m, {
            {__LINE__, set_call, {"label", "0", "Changed"}, "0"},
            {__LINE__, set_call, {"delete", "0"}, "0"},
            {__LINE__, get_call, {"valid", "0"}, "0"},
            {__LINE__, set_call, {"rollback", "0"}, "0"},
            {__LINE__, get_call, {"label", "0"}, "HQ-1"},
            {__LINE__, get_call, {"valid", "0"}, "1"},
            {__LINE__, set_call, {"restart", "0"}, "0"},
        });
        {
            lum::os::mutex_guard g(m->mutex());
            // Read from the record because the page does not show passwords; the semicolon has
            // come through storing and reading back.
            EXPECT_EQ(m->tunnel(0).password, "s3;cret");
            // The restart step only leaves a request in the record, and it is still there since
            // nothing here runs the manager's check.
            EXPECT_TRUE(m->tunnel(0).restart_request);
        }
        // Tunnel 0 is valid again after the rollback, so completing 1 and 2 uses up all three
        // records. Both get the label "Branch", which validate accepts.
        std::vector<handler_step> all;
        for (char const* n : {"1", "2"})
            for (auto const& step : complete(n, "Branch"))
                all.push_back(step);
        // Here -1 means that no record is free, though it is also the text given without a
        // manager.
        all.push_back({__LINE__, get_call, {"next-free"}, "-1"});
        all.push_back({__LINE__, get_call, {"free"}, "0"});
        run(m, all);
    });
}

TEST(PptpPage, UptimeWhileConnected) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::pptp_l2tp::manager* m = s.get_arena().pptp_l2tp.get();
        ASSERT_TRUE(m);
        // Only the uptime source is replaced; the other timings keep their defaults.
        qv::zel::pptp_l2tp::manager::timing t;
        t.uptime = [] { return 1000ul; };
        m->set_timing(t);
        {
            // Released at the end of the block, before the handlers are called.
            lum::os::mutex_guard g(m->mutex());
            // Set by hand, since no tunnel is started here; while this is false the uptime reads
            // as empty.
            m->tunnel(1).connected = true;
            // Measured against the clock fixed above: 1000 - 958 = 42 seconds, shown as 00:00:42.
            m->tunnel(1).up_since = 958;
        }
        run(m, {
            {__LINE__, get_call, {"connected", "1"}, "1"},
            {__LINE__, get_call, {"uptime", "1"}, "00:00:42"},
        });
    });
}

// Goes through the web service's own set handler instead of run, which calls the group's handler
// directly. The refusal is a text, not one of the group's number codes.
TEST(PptpPage, AGuestChangesNothing) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& w = s.get_web();
        auto handler = [&](lum::web::request& r, int argc, char const** argv) {
            return w.zel_set_handler(r, argc, argv);
        };
        // The same handler stands in both places, as the table holds set steps only. The last
        // argument, "r--", is what makes the login a guest; the default is "rwx".
        lum::test::run_handler_steps("pptp", handler, handler, {
            {__LINE__, set_call, {"label", "0", "Guest"}, "Access denied"},
            {__LINE__, set_call, {"l2tp-use-loopback", "1"}, "Access denied"},
        }, "r--");
        auto& m = *s.get_arena().pptp_l2tp;
        lum::os::mutex_guard g(m.mutex());
        // The answers alone would not show that nothing was written, so the label, held as name,
        // and the loopback setting are read from the manager.
        EXPECT_EQ(m.tunnel(0).name, "");
        EXPECT_FALSE(m.use_loopback());
    });
}

}  // namespace
