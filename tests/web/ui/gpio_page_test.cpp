// The "gpio" page group called as a page calls it, on a unit with digital
// I/O (two inputs, two outputs) and on one without: tables of calls with
// their answers, the points and settings read back by the steps after and
// in the service itself.
#include <gtest/gtest.h>

#include <string>

#include "daemon/own_service.h"
#include "qv/zel/arena.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/web/gpio_page.h"
#include "web/ui/page_steps.h"

namespace {

using lum::test::page_get;
using lum::test::page_set;
using lum::test::with_own_service;
namespace gpio = qv::zel::gpio;
namespace web = qv::zel::web;

// Fixes the group name and both handlers, so that a table holds only its rows. The rows share the
// arena, and a get can rely on the sets above it.
void run(qv::zel::arena& a, std::vector<lum::test::page_step> const& steps) {
    lum::test::run_steps(a, "gpio", web::gpio_get_handler, web::gpio_set_handler, steps);
}

// The factory data chosen here is what gives the unit its digital I/O. With the default options,
// as the first test uses them, the arena has no gpio service at all.
lum::test::own_service_options dio_unit() {
    lum::test::own_service_options o;
    o.factory_data = "/etc/sim/boards/tavic-dio";
    return o;
}

}  // namespace

// Without the service each get answers 0 and each set -10, whatever the item. This is decided
// ahead of the argument check: count without a direction gives 0 here, but -122 on a unit that has
// the points.
TEST(GpioPage, AUnitWithoutDigitalIo) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        ASSERT_EQ(a.gpio, nullptr);
        run(a, {
            {__LINE__, page_get, {"has"}, "0"},
            {__LINE__, page_get, {"label", "in", "0"}, "0"},
            {__LINE__, page_get, {"count"}, "0"},
            {__LINE__, page_set, {"label", "in", "0", "Door"}, "-10"},
            {__LINE__, page_set, {"sms-content", "1"}, "-10"},
        });
    });
}

// Reads and sets the points by direction and index. Both directions have two points, so indexes 0
// and 1 are valid and 2, 5 and -1 answer -100.
TEST(GpioPage, PointsAndTheirTriggers) {
    with_own_service(dio_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        ASSERT_NE(a.gpio, nullptr);
        // Refers to the service's own point. The contact time and the toggle count are written
        // through it because they are not the page's to set, and the same reference later shows
        // what the page changed.
        gpio::point& in0 = *a.gpio->get_point(gpio::input, 0);
        // Half a second has to show as 00:00:01, so the time is not simply cut to whole seconds.
        // Input 1, with no time at all, still shows 00:00:00.
        in0.closed_time = 5;   // tenths of a second
        in0.toggles = 3;
        in0.state = true;
        // A label loses its leading blanks and its semicolon and comes back with the angle
        // brackets escaped for HTML. A trigger set takes two flags, first for closing and then for
        // opening, and each is read back by its own name. A switch given 7 reads back as 1.
        run(a, {
            {__LINE__, page_get, {"has"}, "1"},
            {__LINE__, page_get, {"count", "in"}, "2"},
            {__LINE__, page_get, {"count", "anything"}, "2"},
            {__LINE__, page_get, {"count", "out"}, "2"},
            {__LINE__, page_get, {"count"}, "-122"},
            {__LINE__, page_get, {"label", "in", "0"}, "Input-1"},
            {__LINE__, page_get, {"label", "out", "1"}, "Output-2"},
            {__LINE__, page_get, {"label", "out", "5"}, "-100"},
            {__LINE__, page_get, {"label", "out", "-1"}, "-100"},
            {__LINE__, page_get, {"label", "out"}, "-122"},
            {__LINE__, page_get, {"toggles", "in", "0"}, "3"},
            {__LINE__, page_get, {"closed", "in", "0"}, "1"},
            {__LINE__, page_get, {"closed-time", "in", "0"}, "00:00:01"},   // under a second shows
            {__LINE__, page_get, {"closed-time", "in", "1"}, "00:00:00"},
            {__LINE__, page_get, {"colour", "in", "0"}, "-10"},
            {__LINE__, page_set, {"label", "in", "0", "  Door <A>; open"}, "0"},
            {__LINE__, page_get, {"label", "in", "0"}, "Door &lt;A&gt; open"},
            {__LINE__, page_set, {"label", "in", "1", "A label that is far longer than allowed"}, "0"},
            {__LINE__, page_get, {"label", "in", "1"}, "A label that is far longe"},   // 25
            {__LINE__, page_set, {"label", "in", "2", "x"}, "-100"},
            {__LINE__, page_set, {"label", "in", "0"}, "-122"},
            {__LINE__, page_set, {"enabled", "in", "0", "1"}, "0"},
            {__LINE__, page_set, {"default-state", "out", "1", "7"}, "0"},
            {__LINE__, page_get, {"enabled", "in", "0"}, "1"},
            {__LINE__, page_get, {"enabled", "in", "1"}, "0"},
            {__LINE__, page_get, {"default-state", "out", "1"}, "1"},
            // triggers: on closing, on opening
            {__LINE__, page_set, {"snmp", "in", "0", "1", "1"}, "0"},
            {__LINE__, page_get, {"snmp", "in", "0", "close"}, "1"},
            {__LINE__, page_get, {"snmp", "in", "0", "open"}, "1"},
            {__LINE__, page_set, {"email", "in", "0", "1", "0"}, "0"},
            {__LINE__, page_get, {"email", "in", "0", "close"}, "1"},
            {__LINE__, page_get, {"email", "in", "0", "other"}, "0"},
            {__LINE__, page_set, {"dnp3", "out", "0", "0", "1"}, "0"},
            {__LINE__, page_get, {"dnp3", "out", "0", "close"}, "0"},
            {__LINE__, page_get, {"dnp3", "out", "0", "open"}, "1"},
            {__LINE__, page_set, {"sms", "out", "1", "0", "0"}, "0"},
            {__LINE__, page_get, {"sms", "out", "1", "close"}, "0"},
            {__LINE__, page_get, {"snmp", "in", "0"}, "-122"},
            {__LINE__, page_set, {"snmp", "in", "0", "1"}, "-122"},
            {__LINE__, page_set, {"toggles", "in", "0", "9"}, "-10"},   // counted, not set
            {__LINE__, page_set, {"colour", "in", "0", "1"}, "-10"},
        });
        // The two flags are kept as one value: 1 and 1 give on_both, 1 and 0 give on_close, and 0
        // and 1 give on_open.
        EXPECT_EQ(in0.snmp_trigger, gpio::on_both);
        EXPECT_EQ(in0.email_trigger, gpio::on_close);
        EXPECT_EQ(a.gpio->get_point(gpio::output, 0)->dnp3_trigger, gpio::on_open);
    });
}

// An output's state is the one the loop drives; an input's is the
// driver's, which a page cannot change.
TEST(GpioPage, DrivingAnOutputAndNotAnInput) {
    with_own_service(dio_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // The set on the output is visible in the very next get, and the other output stays open.
        // The input is refused with -10 although its index is valid, unlike output 2, which does
        // not exist and answers -100.
        run(a, {
            {__LINE__, page_set, {"closed", "out", "1", "1"}, "0"},
            {__LINE__, page_get, {"closed", "out", "1"}, "1"},
            {__LINE__, page_get, {"closed", "out", "0"}, "0"},
            {__LINE__, page_set, {"closed", "in", "0", "1"}, "-10"},
            {__LINE__, page_get, {"closed", "in", "0"}, "0"},
            {__LINE__, page_set, {"closed", "out", "2", "1"}, "-100"},
        });
        EXPECT_TRUE(a.gpio->get_point(gpio::output, 1)->state);
        EXPECT_FALSE(a.gpio->get_point(gpio::input, 0)->state);
    });
}

// The two texts are treated differently: the SMS text is filtered and shortened, while the mail
// text is kept as typed and escaped only when the page reads it.
TEST(GpioPage, TheNotificationTexts) {
    with_own_service(dio_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        std::string const mail = "Line one; with a semicolon\nLine two <b>";
        char const* sms = "Alarm; at site 7, see the manual section four for all details";
        // The semicolon goes first and the cut to 50 characters comes after, which is why the text
        // ends in the a of all. Cutting first would leave 49 characters and end in the blank
        // before it.
        char const* sms_kept = "Alarm at site 7, see the manual section four for a";
        run(a, {
            {__LINE__, page_get, {"sms-content"}, "2"},
            {__LINE__, page_get, {"sms-include-hostname"}, "1"},
            {__LINE__, page_set, {"sms-content", "1"}, "0"},
            {__LINE__, page_set, {"sms-include-hostname", "0"}, "0"},
            {__LINE__, page_set, {"sms-include-string", "1"}, "0"},
            {__LINE__, page_set, {"email-include-string", "1"}, "0"},
            {__LINE__, page_set, {"sms-predefined-string", sms}, "0"},
            {__LINE__, page_set, {"email-predefined-string", mail.c_str()}, "0"},
            {__LINE__, page_get, {"sms-content"}, "1"},
            {__LINE__, page_get, {"sms-include-hostname"}, "0"},
            {__LINE__, page_get, {"sms-include-string"}, "1"},
            {__LINE__, page_get, {"email-include-string"}, "1"},
            // filtered (no ';') and cut to 50
            {__LINE__, page_get, {"sms-predefined-string"}, sms_kept},
            {__LINE__, page_get, {"email-predefined-string"},
             "Line one; with a semicolon\nLine two &lt;b&gt;"},
            {__LINE__, page_set, {"sms-content"}, "-122"},
        });
        // Compares with the raw text, so the escaped brackets seen by the page must not have found
        // their way into the stored string.
        EXPECT_EQ(a.gpio->settings().email_string.text_, mail);
        // what the page set is what the save stores
        s.write_config();
        // The record holds the three SMS switches as set above, 1, 0 and 1, and then the shortened
        // text. Fields end with a semicolon, so one left inside the text would look like the end
        // of the field.
        EXPECT_EQ(std::string(a.config.get("gpio-general")->peek()),
                  std::string("l=1;m=0;n=1;p=") + sms_kept);
        // Only the switch is in this record; the mail text, with its semicolon and line break,
        // must not appear in it.
        EXPECT_EQ(std::string(a.config.get("gpio-general-email")->peek()), "n=1;");
    });
}
