// The "email" and "power" page groups called as a page calls them: tables
// of calls with their answers, the state after each read back by the
// calls that follow; hostile values through the page; the power schedule
// on a unit with and without the controller, on an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "qv/zel/email/service.h"
#include "qv/zel/power_control.h"
#include "qv/zel/web/email_page.h"
#include "qv/zel/web/power_page.h"
#include "support/page_call.h"

namespace {

using lum::test::with_own_service;
namespace web = qv::zel::web;

// Factory data of a unit with the power controller. Without it the arena's power pointer is null,
// as the first power test asserts.
constexpr char const* power_board = "/etc/sim/boards/tavic-rev1-power";

// One page call with its expected answer; the line lets a failure name its row in the table. The
// arguments are bare pointers, so text built at run time has to outlive the run, while the answer
// is a string of its own and can be a temporary.
struct step {
    int line;
    bool get;
    std::vector<char const*> args;   // after the group name
    std::string answer;
};
// Names for the two values of step::get, so a row reads as the call it makes. The full-list test
// passes them as its getting argument as well.
constexpr bool get = true;
constexpr bool set = false;

// Sends each step through one page object to the get or set handler of its group. Any group name
// other than "email" goes to the power handlers, so a third group would need its own branch here.
void run(qv::zel::arena& a, char const* group, std::vector<step> const& steps) {
    lum::test::page_call page;
    bool const email = std::string(group) == "email";
    for (auto const& t : steps) {
        // The handlers expect the group name as the first argument. The steps are const, so it is
        // put in front of a copy.
        std::vector<char const*> args = t.args;
        args.insert(args.begin(), group);
        auto handler = [&](lum::web::request& r, int argc, char const** argv) {
            if (email)
                return t.get ? web::email_get_handler(a, r, argc, argv)
                             : web::email_set_handler(a, r, argc, argv);
            return t.get ? web::power_get_handler(a, r, argc, argv)
                         : web::power_set_handler(a, r, argc, argv);
        };
        // A wrong answer is reported and the run goes on. Since the steps build on each other, the
        // first failure in a table is the one to look at; later ones may just follow from it.
        EXPECT_EQ(page.call(handler, args), t.answer) << "step at line " << t.line;
    }
}

lum::test::own_service_options power_unit() {
    lum::test::own_service_options o;
    o.factory_data = power_board;
    // Pins the process to UTC so that times of day such as "01:00:00 27/12/2026" come out the same
    // on any machine. tzset makes the C library take up the changed variable.
    o.before = [] { ::setenv("TZ", "UTC0", 1); ::tzset(); };
    return o;
}

// Checks that settings survive the trip through the page and that the password goes in but does
// not come out.
TEST(EmailPage, SettingsAndThePassword) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        run(s.get_arena(), "email", {
            {__LINE__, get, {"from"}, qv::zel::email::default_from},
            {__LINE__, get, {"smtp-port"}, "25"},
            {__LINE__, set, {"from", "  unit7@example.net trailing"}, "0"},
            {__LINE__, get, {"from"}, "unit7@example.net"},
            {__LINE__, set, {"smtp-host", "mail.example.net"}, "0"},
            {__LINE__, set, {"smtp-port", "587"}, "0"},
            {__LINE__, set, {"auth", "1"}, "0"},
            {__LINE__, set, {"user", "ann"}, "0"},
            {__LINE__, set, {"pass", "first;secret"}, "0"},
            {__LINE__, get, {"pass"}, ""},
            {__LINE__, set, {"pass", ""}, "0"},   // keeps the stored one
            {__LINE__, get, {"smtp-host"}, "mail.example.net"},
            {__LINE__, get, {"smtp-port"}, "587"},
            {__LINE__, get, {"auth"}, "1"},
            {__LINE__, get, {"user"}, "ann"},
            {__LINE__, get, {"other"}, "-13"},
            {__LINE__, set, {"other", "x"}, "-13"},
            {__LINE__, set, {"from"}, "-122"},
            {__LINE__, get, {}, "-122"},
        });
        // The page answers an empty password, so the stored one is read from the settings. It
        // still being the first one shows that the empty set changed nothing, and that a semicolon
        // is allowed in it.
        EXPECT_EQ(s.get_arena().email.get_settings().smtp.password, "first;secret");
    });
}

// Follows two recipients from a fresh record to a validated one, then through moving, deleting and
// rolling back. Note that add is a get call, because the page needs the index it answers.
TEST(EmailPage, TheRecipientList) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        // An added record is not in use until validate accepts it, so a second add answers 0
        // again, and validate answers 1 while the address is missing. A disabled recipient still
        // counts as valid. The move puts Bob at 0 and Ann at 1; deleting 0 empties that place
        // without moving Ann down, so size stays 2 and valid-count is 1. The rollback of 1 then
        // clears Ann, who was never saved.
        run(s.get_arena(), "email", {
            {__LINE__, get, {"dest", "size"}, "0"},
            {__LINE__, get, {"dest", "add"}, "0"},
            {__LINE__, get, {"dest", "add"}, "0"},   // the last one is not in use yet
            {__LINE__, set, {"dest", "label", "0", "Ann Lee"}, "0"},
            {__LINE__, set, {"dest", "address", "0", "ann@example.net"}, "0"},
            {__LINE__, set, {"dest", "validate", "0"}, "0"},
            {__LINE__, get, {"dest", "add"}, "1"},
            {__LINE__, set, {"dest", "validate", "1"}, "1"},   // no address
            {__LINE__, get, {"dest", "valid", "1"}, "0"},
            {__LINE__, set, {"dest", "address", "1", "bob@example.net"}, "0"},
            {__LINE__, set, {"dest", "enabled", "1", "0"}, "0"},
            {__LINE__, set, {"dest", "validate", "1"}, "0"},
            {__LINE__, get, {"dest", "size"}, "2"},
            {__LINE__, get, {"dest", "valid-count"}, "2"},
            {__LINE__, get, {"dest", "label", "0"}, "Ann Lee"},
            {__LINE__, get, {"dest", "address", "1"}, "bob@example.net"},
            {__LINE__, get, {"dest", "enabled", "1"}, "0"},
            {__LINE__, get, {"dest", "enabled", "0"}, "1"},
            {__LINE__, get, {"dest", "label", "-1"}, "-10"},
            {__LINE__, get, {"dest", "label", "2"}, "-10"},
            {__LINE__, set, {"dest", "label", "2", "x"}, "-10"},
            {__LINE__, get, {"dest", "colour", "0"}, "-11"},
            {__LINE__, set, {"dest", "colour", "0", "x"}, "-12"},
            {__LINE__, get, {"dest", "label"}, "-122"},
            {__LINE__, set, {"dest", "label", "0"}, "-122"},
            {__LINE__, set, {"dest", "move", "1", "0"}, "0"},
            {__LINE__, get, {"dest", "address", "0"}, "bob@example.net"},
            {__LINE__, set, {"dest", "move", "7", "0"}, "0"},   // answers 0 whatever move says
            {__LINE__, set, {"dest", "delete", "0"}, "0"},
            {__LINE__, get, {"dest", "size"}, "2"},
            {__LINE__, get, {"dest", "valid-count"}, "1"},
            {__LINE__, set, {"dest", "rollback", "1"}, "0"},   // never saved: empty again
            {__LINE__, get, {"dest", "address", "1"}, ""},
            {__LINE__, get, {"dest", "valid-count"}, "0"},
        });
    });
}

TEST(EmailPage, AFullListIsSaidSo) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::arena& a = s.get_arena();
        lum::test::page_call page;
        // Makes one call and hands its answer back, which the table runner cannot do; the loop
        // below needs the index from one call for the next two. The arguments come by value so the
        // group name can be put in front.
        auto call = [&](std::vector<char const*> args, bool getting) {
            args.insert(args.begin(), "email");
            return page.call([&](lum::web::request& r, int argc, char const** argv) {
                return getting ? web::email_get_handler(a, r, argc, argv)
                               : web::email_set_handler(a, r, argc, argv);
            }, args);
        };
        // Fills the list to its limit by the same three calls a page makes. Without the validate,
        // the next add would answer the same index again and the list would not grow.
        for (int i = 0; i < qv::zel::config_vector<qv::zel::email::distribution_entry>::max_records; ++i) {
            std::string const index = call({"dest", "add"}, get);
            // Asserts stop the test at the first wrong answer, as the following calls would
            // otherwise go to a record named by an error code.
            ASSERT_EQ(index, std::to_string(i));
            ASSERT_EQ(call({"dest", "address", index.c_str(), "a@x"}, set), "0");
            ASSERT_EQ(call({"dest", "validate", index.c_str()}, set), "0");
        }
        // With every record in use, add answers the code for a full list in place of an index.
        EXPECT_EQ(call({"dest", "add"}, get), std::to_string(web::email_list_full));
    });
}

// Sends values with line breaks, shell characters and option-like text through each text item. An
// item either answers the refusal code and keeps its old value, or stores a filtered form that the
// next get shows.
TEST(EmailPage, HostileValuesAreRefusedOrInert) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        std::string const refused = std::to_string(web::email_refused_value);
        // The items differ in what they do with a line break: address and smtp-host end there, a
        // label drops the CR and LF and joins the rest, and user and pass refuse the whole value.
        // A semicolon is dropped from an address but refused in user. An address must keep exactly
        // one '@' after filtering, so "a@b@c" and the texts cut at a blank before their '@' are
        // refused.
        run(s.get_arena(), "email", {
            {__LINE__, get, {"dest", "add"}, "0"},
            // the filter ends the address at the blank: no '@' is left
            {__LINE__, set, {"dest", "address", "0", "a$(touch /tmp/pwn)@x"}, refused},
            {__LINE__, set, {"dest", "address", "0", "a@b@c"}, refused},
            {__LINE__, set, {"dest", "address", "0", "a;id@x"}, "0"},   // ';' is dropped
            {__LINE__, get, {"dest", "address", "0"}, "aid@x"},
            {__LINE__, set, {"dest", "address", "0", "a`id`@x"}, "0"},  // kept: one quoted word
            {__LINE__, set, {"dest", "address", "0", "a|id@x"}, "0"},
            {__LINE__, set, {"dest", "address", "0", "-X/tmp/log@x"}, "0"},
            {__LINE__, set, {"dest", "address", "0", "--passwordeval=touch /tmp/pwn@x"}, refused},
            {__LINE__, set, {"dest", "address", "0", "a@x\r\nBcc: eve@x"}, "0"},   // cut at CR
            {__LINE__, get, {"dest", "address", "0"}, "a@x"},
            {__LINE__, set, {"dest", "label", "0", "Eve\r\nBcc: eve@x"}, "0"},
            {__LINE__, get, {"dest", "label", "0"}, "EveBcc: eve@x"},
            {__LINE__, set, {"from", "x$(touch /tmp/pwn)@y"}, refused},
            {__LINE__, set, {"from", ""}, refused},
            {__LINE__, set, {"user", "ann\npasswordeval touch /tmp/pwn"}, refused},
            {__LINE__, set, {"user", "a;b"}, refused},
            {__LINE__, set, {"pass", "p\npasswordeval touch /tmp/pwn"}, refused},
            {__LINE__, set, {"pass", "p\rx"}, refused},
            {__LINE__, set, {"smtp-host", "h\npasswordeval touch /tmp/pwn"}, "0"},   // cut at LF
            {__LINE__, get, {"smtp-host"}, "h"},
            {__LINE__, get, {"user"}, ""},
        });
        // The password cannot be read through the page, so the settings are read directly. Both
        // refused passwords must have left it empty, and the refused senders must have left the
        // default.
        auto const set_ = s.get_arena().email.get_settings();
        EXPECT_EQ(set_.smtp.password, "");
        EXPECT_EQ(set_.from, qv::zel::email::default_from);
    });
}

// Pins the answers of a unit without the controller: 0 to each get, so the page reads support as
// 0, and -1 to each set. An unknown item answers the same, which shows that the controller is
// looked for before the name.
TEST(PowerPage, WithoutTheControllerGetsAnswerZeroAndSetsMinusOne) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        ASSERT_FALSE(s.get_arena().power);
        std::vector<step> steps;
        for (char const* item : {"support", "enabled", "cycle-mins", "on-time-hours", "shutdown-warn",
                                 "hours-selector", "whatever"})
            steps.push_back({__LINE__, get, {item}, "0"});
        // Two values are passed because on-time takes hours and minutes; the answer is then due to
        // the missing controller and not to a missing argument.
        for (char const* item : {"enabled", "cycle-mins", "on-time", "whatever"})
            steps.push_back({__LINE__, set, {item, "1", "2"}, "-1"});
        run(s.get_arena(), "power", steps);
    });
}

// Sets the schedule through the page and reads it back in the parts the page shows, along with the
// option lists for its selectors.
TEST(PowerPage, TheSchedule) {
    with_own_service(power_unit(), [](qv::zel::service& s) {
        s.read_config();
        ASSERT_TRUE(s.get_arena().power);
        std::string hours;
        // Builds "0:0,1:1," up to "23:23,", each entry a value and its label. The numbers have no
        // leading zero and the comma after the last entry belongs to the answer.
        for (int h = 0; h <= 23; ++h)
            hours += std::to_string(h) + ":" + std::to_string(h) + ",";
        // A negative off-to-on-error answers 0 yet reads back as the default 5, while cycle-mins 0
        // and 45 answer -10. An unknown item answers -10 as well, and on-time without its minutes
        // -122.
        run(s.get_arena(), "power", {
            {__LINE__, get, {"support"}, "1"},
            {__LINE__, get, {"enabled"}, "0"},
            {__LINE__, get, {"default-off-to-on-error"}, "5"},
            {__LINE__, set, {"on-time", "7", "30"}, "0"},
            {__LINE__, get, {"on-time-hours"}, "7"},
            {__LINE__, get, {"on-time-mins"}, "30"},
            {__LINE__, set, {"start-time", "1", "15"}, "0"},
            {__LINE__, get, {"start-time-hours"}, "1"},
            {__LINE__, get, {"start-time-mins"}, "15"},
            {__LINE__, set, {"off-to-on-error", "-3"}, "0"},
            {__LINE__, get, {"off-to-on-error"}, "5"},
            {__LINE__, set, {"off-to-on-error", "9"}, "0"},
            {__LINE__, get, {"off-to-on-error"}, "9"},
            {__LINE__, set, {"cycle-mins", "0"}, "-10"},
            {__LINE__, set, {"cycle-mins", "45"}, "-10"},
            {__LINE__, set, {"cycle-mins", "720"}, "0"},
            {__LINE__, get, {"cycle-mins"}, "720"},
            {__LINE__, get, {"hours-selector"}, hours},
            {__LINE__, get, {"mins-selector"}, "0:0,5:5,10:10,15:15,20:20,25:25,30:30,35:35,40:40,45:45,50:50,55:55,"},
            {__LINE__, get, {"shutdown-warn"}, "0"},   // not enabled
            {__LINE__, get, {"colour"}, "-10"},
            {__LINE__, set, {"colour", "1"}, "-10"},
            {__LINE__, set, {"on-time", "7"}, "-122"},
            {__LINE__, set, {"enabled"}, "-122"},
        });
        // The page takes hours and minutes but the controller keeps minutes: 7 * 60 + 30 = 450.
        EXPECT_EQ(s.get_arena().power->get_data().on_time, 450);
    });
}

// Tests the warning first as a plain function over a table, then through the page with the
// schedule's clock under the test's control, so that the limit is met to the second in both.
TEST(PowerPage, TheShutdownWarning) {
    struct row {
        int line;
        bool enabled, shutting_down;
        // Signed, so a row can place the shutdown in the past. The warning holds from 0 up to but
        // not including 300 seconds: 299 and 0 answer 1, while 300 and -1 answer 0.
        long ahead;   // next shutdown minus now, seconds
        // 0 is no warning, 1 a shutdown within five minutes, 2 one in progress. In progress wins
        // over the time left, as 9999 seconds ahead still answers 2, but a schedule that is not
        // enabled answers 0 whatever the rest says.
        int answer;
    } const rows[] = {
        {__LINE__, true, false, 299, 1},
        {__LINE__, true, false, 300, 0},
        {__LINE__, true, false, 0, 1},
        {__LINE__, true, false, -1, 0},   // past
        {__LINE__, true, false, -86400, 0},
        {__LINE__, true, true, 9999, 2},
        {__LINE__, false, true, 10, 0},
    };
    // The rows are offsets from this time, so its own value does not matter to them.
    std::time_t const now = 1798372800;
    for (auto const& r : rows)
        EXPECT_EQ(web::shutdown_warning(r.enabled, r.shutting_down, now + r.ahead, now), r.answer)
            << "row at line " << r.line;

    // through the page, on the schedule's clock: cycles of a day from
    // 00:00, on for 60 minutes; the next shutdown is at 01:00
    with_own_service(power_unit(), [](qv::zel::service& s) {
        s.read_config();
        qv::zel::power::control& pc = *s.get_arena().power;
        // The fields are in minutes: a cycle of 1440 is 24 hours, and start 0 with 60 minutes on
        // puts the shutdown at 01:00.
        pc.change([](qv::zel::power::data& d) {
            d.enabled = true;
            d.cycle = 1440;
            d.on_time = 60;
            d.start = 0;
        });
        std::time_t const midnight = 1798329600;   // 2026-12-27 00:00:00 UTC
        // 3600 - 299 = 3301 seconds after midnight is 00:55:01, which leaves 299 seconds, shown as
        // 00:04:59. It is one second inside the warning.
        std::time_t now = midnight + 3600 - 299;
        // The wall clock reads the variable by reference, so assigning to now moves the schedule's
        // time without setting the clock again. The second function is a constant count that
        // stands still.
        pc.set_clock({[&now] { return now; }, [] { return 100000ul; }});
        run(s.get_arena(), "power", {
            {__LINE__, get, {"shutdown-warn"}, "1"},
            {__LINE__, get, {"shutdown-next-tod"}, "01:00:00 27/12/2026"},
            {__LINE__, get, {"shutdown-next-elapsed"}, "00:04:59"},
        });
        // One second earlier, at 00:55:00, exactly 300 seconds are left and the warning is off.
        now = midnight + 3600 - 300;
        run(s.get_arena(), "power", {{__LINE__, get, {"shutdown-warn"}, "0"}});
        // The time is still outside the warning, so the answer 2 comes from the pending shutdown
        // alone, and shutdown-now answers 1 with it.
        pc.set_pending(true);
        run(s.get_arena(), "power", {{__LINE__, get, {"shutdown-warn"}, "2"},
                                     {__LINE__, get, {"shutdown-now"}, "1"}});
        // Takes the pending shutdown back, so the unit is not closed down with one outstanding.
        pc.set_pending(false);
    });
}

}  // namespace
