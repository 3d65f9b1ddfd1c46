// What the DSL manager shows of its line: the signal LED, the line down
// when the module falls silent and its restart, the relay of the module's
// syslog, the line and connection events, the state answers and the
// status line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lum/os/shell_quote.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/notifier.h"
#include "support/checks.h"
#include "wan/dsl_service.h"

using lum::test::captured_output;
using lum::test::eventually;
using lum::test::with_own_service;
using namespace lum::test::dsl;
using qv::zel::dsl::binary_parser;
using qv::zel::dsl::manager;
using qv::zel::dsl::recording_notifier;
using qv::zel::service;
namespace ev = qv::zel::events;

namespace {

// The line up at the given rates, the module answering.
void line_up(rig& r, int sync_down, int sync_up = 1000) {
    // The fields are set before the start, so the first answers the manager gets already show the
    // line up at these rates.
    r.fake.set(R"("line": "up", "sync_down": )" + std::to_string(sync_down) +
               R"(, "sync_up": )" + std::to_string(sync_up));
    // The LED history is cut at a board time, while the tests run by the loop's time, so the two
    // clocks have to go together for the blink tests.
    r.loop.move_board_clock(true);
    r.start();
    // Waiting for the rate as well as the flag keeps a caller from going on with a line that is up
    // but has no rates yet. The lock is taken afresh in each pass, so the manager can work between
    // passes. A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(r.run_until([&] {
        lum::os::mutex_guard g(r.m.get_mutex());
        return r.m.get_data().line_up && r.m.get_data().sync_down == sync_down &&
               r.received(statistics);
    })) << r.fake.status();
}

// Takes the manager's mutex itself, so call it without holding the lock.
bool line_is_up(manager& m) {
    lum::os::mutex_guard g(m.get_mutex());
    return m.get_data().line_up;
}

// The start times of the blink groups (mode 3 after 0, 200 ms on and
// 200 ms off) and the blinks in each.
struct blink_group {
    long start;
    int blinks;
};
// Finds the groups from the switch-on times alone. With 200 ms blinks, switch-ons at 0, 400, 800
// and 2600 give two groups: one starting at 0 with 3 blinks and one starting at 2600 with 1. A
// list without mode 3 gives no groups.
std::vector<blink_group> blink_groups(std::vector<led_change> const& changes) {
    std::vector<blink_group> groups;
    // -1 means no switch-on seen yet. The first one therefore opens a group, and groups.back() is
    // reached only when a group exists.
    long last_on = -1;
    for (auto const& c : changes) {
        if (c.mode != 3)
            continue;
        // The distance is from one switch-on to the next, so it covers the lit and the dark half,
        // 400 ms. It must match exactly: any other distance, the pause included, starts a new
        // group.
        if (last_on >= 0 && c.ms - last_on == 2 * manager::blink_ms)
            ++groups.back().blinks;
        else
            groups.push_back({c.ms, 1});
        last_on = c.ms;
    }
    return groups;
}

// The device's system log receiver, for the relayed lines.
void device_syslog() {
    // Reuses a receiver whose socket is already there, so several tests can call this. Otherwise
    // one is started in the background, and the wait lets the socket appear before the caller goes
    // on.
    struct stat st;
    if (::stat("/dev/log", &st) == 0)
        return;
    sh("bash -c '(exec -a /bin/syslogd /usr/bin/python3 /bin/syslogd </dev/null >/dev/null 2>&1 &)'");
    ASSERT_TRUE(eventually([&] { return ::stat("/dev/log", &st) == 0; }));
}

// Reads the whole log anew on each call, so it can be polled. A file that cannot be opened gives
// an empty string.
std::string messages() {
    std::ifstream in("/var/log/messages");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A datagram to the relay from the router's own side (not the module).
void forged(std::string const& text) {
    // The text travels as a quoted argument, since the angle brackets, spaces and square brackets
    // of a syslog line would otherwise mean something to the shell.
    sh("python3 -c 'import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
       ".sendto(sys.argv[1].encode(), (\"10.255.255.254\", 10514))' " +
       lum::os::shell_quote(text));
}

// Asks the parser for its wait the way a poll loop would and drops the descriptor and the events.
// The tests compare the result with the parser's interval constants to see how soon it will poll.
int parser_time_left(binary_parser& p) {
    int fd, events, left = 0;
    p.pre_process(fd, events, left);
    return left;
}

}  // namespace

TEST(DslIndications, TheSyncRateIsBlinked) {
    struct row {
        int sync_down;
        // The expected counts fit 2 + sync_down / 5000 in whole numbers, with 6 as the top: 4999
        // gives 2, 5000 gives 3, 8000 gives 3, 20000 gives 6, and 30000 would give 8 but stays at
        // 6. The rows sit on both sides of the first step and beyond the top.
        int blinks;
    } const rows[] = {{0, 2}, {4999, 2}, {5000, 3}, {8000, 3}, {20000, 6}, {30000, 6}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.sync_down);
        with_own_service(sarn_unit(), [&row](service& s) {
            fresh_module();
            rig r(s);
            line_up(r, row.sync_down);
            // Taken after the line is up, so the LED changes of the start do not count as blinks.
            std::uint64_t const from = board::now();
            // Each blink takes 400 ms and the pause after the group 1400 ms, so 2 blinks repeat
            // every 2200 ms, 3 every 2600 ms and 6 every 3800 ms.
            int const period = 2 * row.blinks * manager::blink_ms + 1400;
            long const until = r.loop.now_ms() + 3 * period;
            r.run_until([&] { return r.loop.now_ms() >= until; });
            auto const groups = blink_groups(signal_led_changes(from));
            // The loop below leaves out both ends, so with fewer than three groups it would check
            // nothing and the test would pass without a look at the blinking.
            ASSERT_GE(groups.size(), 3u);
            // the first and the last may be cut
            for (std::size_t i = 1; i + 1 < groups.size(); ++i) {
                EXPECT_EQ(groups[i].blinks, row.blinks) << "group " << i;
                EXPECT_EQ(groups[i].start - groups[i - 1].start, period) << "group " << i;
            }
        });
    }
}

TEST(DslIndications, OnePeriodOfTheLedWithItsTimes) {
    // Without connections the answer is 1 and the pause is dark. One enabled connection that never
    // comes up makes it 2 and lights the pause steadily.
    for (bool all_up : {false, true}) {
        SCOPED_TRACE(all_up);
        with_own_service(sarn_unit(), [all_up](service& s) {
            fresh_module();
            rig r(s);
            if (!all_up)
                r.with_connections("1")[0]->on = true;   // enabled, never connected
            EXPECT_EQ(r.m.connection_error_state(), 0) << "not powered yet";
            line_up(r, 8000);
            EXPECT_EQ(r.m.connection_error_state(), all_up ? 1 : 2);
            std::uint64_t const from = board::now();
            long const until = r.loop.now_ms() + 3 * 2600;
            r.run_until([&] { return r.loop.now_ms() >= until; });
            auto const changes = signal_led_changes(from);
            auto const groups = blink_groups(changes);
            ASSERT_GE(groups.size(), 2u);
            // The second group is the reference, because the first may have begun before the
            // recording. Times are then counted from its first switch-on.
            long const t0 = groups[1].start;
            std::vector<led_change> period;
            for (auto const& c : changes)
                if (c.ms >= t0 && c.ms <= t0 + 2600)
                    period.push_back({c.ms - t0, c.mode});
            // Three blinks for a rate of 8000: on at 0, 400 and 800, off 200 ms later each time.
            // Mode 2 begins at 1200, where a fourth blink would have started, and lasts the 1400
            // ms up to the next group at 2600. That switch-on belongs to the list, which is why
            // the filter above includes its upper bound.
            std::vector<led_change> expected = {{0, 3},    {200, 0},  {400, 3}, {600, 0},
                                                {800, 3},  {1000, 0}, {1200, 2}, {2600, 3}};
            if (all_up)
                expected.erase(expected.begin() + 6);   // the pause stays dark
            EXPECT_EQ(period, expected);
        });
    }
}

TEST(DslIndications, ALineDownAndAnUnpoweredModuleShowOnTheLed) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        r.fake.set(R"("line": "down")");
        r.loop.move_board_clock(true);
        r.start();
        std::uint64_t const from = board::now();
        // Longer than the shortest blink period of 2200 ms, so a blinking LED would leave several
        // changes in this time.
        r.loop.advance(3000);
        // Counts from 0 to take in the whole history: the LED may have turned steady before the
        // recording point, and the last entry is what it shows now.
        auto changes = signal_led_changes(0);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().mode, 2) << "line down: steady";
        // One change is allowed, since the switch to steady may itself fall after the recording
        // point.
        EXPECT_LE(signal_led_changes(from).size(), 1u) << "no blinking";
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().enabled = false;
        }
        // Changing the flag alone does not switch anything here; the test lets check() act on it
        // and then gives the LED time to follow.
        r.m.check();
        r.loop.advance(1000);
        changes = signal_led_changes(0);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().mode, 0);
        EXPECT_EQ(r.m.error_state(), 0);
        r.fake.power(true);
    });
}

TEST(DslIndications, ASilentModuleGoesDownByItsStateAndIsRestartedAtNinetySeconds) {
    struct row {
        int line;
        int module_state;
        // Seconds without an answer until the line counts as down. A module that is applying its
        // configuration or upgrading is given longer than a running one.
        int down_after;
    } const rows[] = {
        {__LINE__, qv::zel::dsl::running, 10},
        {__LINE__, qv::zel::dsl::module_unknown, 10},
        {__LINE__, qv::zel::dsl::applying_config, 45},
        {__LINE__, qv::zel::dsl::upgrading, 120},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.line);
        with_own_service(sarn_unit(), [&row](service& s) {
            fresh_module();
            rig r(s);
            line_up(r, 8000);
            {
                lum::os::mutex_guard g(r.m.get_mutex());
                r.m.get_data().module_state = row.module_state;
            }
            EXPECT_EQ(r.m.error_state(), 1);
            // Capturing begins once the line is up, so a "link down" found later comes from the
            // silence.
            captured_output out;
            // Refusal comes before the close; the other way round the manager could connect again
            // in between and the count of silent seconds would start over.
            r.fake.set(R"("refuse": true)");
            r.fake.control(R"({"op": "close"})");
            // Advances in steps of 100 ms until the manager counts n unreachable seconds, for at
            // most n + 5 seconds of loop time. The final comparison is for equality, so a count
            // that jumps past n fails as well as one that never gets there.
            auto seconds = [&](int n) {
                for (int i = 0; i < (n + 5) * 10 && r.m.unreachable_seconds() < n; ++i)
                    r.loop.advance(100);
                return r.m.unreachable_seconds() == n;
            };
            // One second before the limit the line must still be up, although error_state()
            // already reports the module as unreachable. The pair of checks at 9 and 10 seconds,
            // for instance, pins the limit to the second.
            ASSERT_TRUE(seconds(row.down_after - 1));
            EXPECT_TRUE(line_is_up(r.m)) << "still up after " << row.down_after - 1 << " s";
            EXPECT_EQ(r.m.error_state(), 2) << "unreachable";
            EXPECT_EQ(out.text().find("DSL: link down"), std::string::npos);
            ASSERT_TRUE(seconds(row.down_after));
            EXPECT_FALSE(line_is_up(r.m));
            EXPECT_NE(out.text().find("DSL: link down\n"), std::string::npos);
            {
                lum::os::mutex_guard g(r.m.get_mutex());
                // The state set by the test is dropped with the line, so a module that was
                // applying its configuration is unknown from here on.
                EXPECT_EQ(r.m.get_data().module_state, qv::zel::dsl::module_unknown);
                EXPECT_EQ(r.m.get_data().status, "Idle");
            }
            // The upgrading row is at 120 seconds by now, past the 89 and 90 checked below. The
            // return ends this row only.
            if (row.down_after > 90)
                return;
            ASSERT_TRUE(seconds(89));
            // The length of the pin's history is the mark: check() at 89 seconds must add nothing,
            // and at 90 it must add at least a low and then a high, which leaves the module
            // powered.
            auto const before = board::pin_history(board::module_line_b).size();
            r.m.check();
            EXPECT_EQ(board::pin_history(board::module_line_b).size(), before) << "not yet";
            ASSERT_TRUE(seconds(90));
            r.m.check();
            auto const b = board::pin_history(board::module_line_b);
            ASSERT_GE(b.size(), before + 2) << "power cycled";
            EXPECT_FALSE(b[b.size() - 2].high);
            EXPECT_TRUE(b.back().high);
            // The count starts again with the restart, so the module gets its full time to come
            // back.
            EXPECT_EQ(r.m.unreachable_seconds(), 0);
        });
    }
}

TEST(DslIndications, OnlyTheModulesSyslogLinesAreRelayed) {
    with_own_service(sarn_unit(), [](service& s) {
        // The receiver has to be there before the manager starts, because the relay is unavailable
        // without its socket, as the next test shows.
        device_syslog();
        fresh_module();
        rig r(s);
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().ppp_debug = true;
        }
        r.fake.set(R"("line": "down")");
        r.start();
        // The search covers the whole log, so every line sent here carries its own number in
        // brackets to be told from the others.
        auto relayed = [&](std::string const& text) {
            return r.loop.settle([&] { return messages().find(text) != std::string::npos; });
        };
        r.fake.syslog("<30>Jan  1 00:00:10 pppd[77]: LCP up");
        ASSERT_TRUE(relayed("pppd[77]: LCP up")) << messages();
        EXPECT_EQ(messages().find("Jan  1 00:00:10 pppd[77]"), std::string::npos)
            << "the router's time in place of the module's: " << messages();

        // from the router's own side, then from the module: only the
        // second arrives; an empty datagram leaves the relay open
        forged("<30>Jan  1 00:00:10 pppd[78]: forged");
        r.fake.syslog("");
        r.fake.syslog("<30>Jan  1 00:00:11 pppd[79]: after");
        // The arrival of the later line is the signal to look for the forged one: by then its
        // absence means it was dropped, not that it is still on its way.
        ASSERT_TRUE(relayed("pppd[79]: after")) << messages();
        EXPECT_EQ(messages().find("pppd[78]"), std::string::npos);

        // debug off: not logged, but a connection line hurries the polls
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().ppp_debug = false;
        }
        // Starts from a wait longer than fast_poll_ms; otherwise the equality below could hold
        // without the syslog line having done anything.
        ASSERT_TRUE(r.run_until(
            [&] {
                return r.parser().state() == binary_parser::ready &&
                       parser_time_left(r.parser()) > binary_parser::fast_poll_ms;
            },
            20 * binary_parser::idle_poll_ms))
            << "polling slowly at last";
        r.fake.syslog("<30>Jan  1 00:00:12 pppd[80]: Connection terminated.");
        EXPECT_TRUE(r.loop.settle(
            [&] { return parser_time_left(r.parser()) == binary_parser::fast_poll_ms; }));
        // The shortened wait has shown that the line was taken in, so its absence from the log is
        // the effect of the debug flag.
        EXPECT_EQ(messages().find("pppd[80]"), std::string::npos);
        // and a line of the module's kernel polls at once
        r.fake.syslog("<30>Jan  1 00:00:13 kernel: ADSL link down");
        // The kernel line cuts the wait to wake_up_ms rather than fast_poll_ms, with the debug
        // flag still off.
        EXPECT_TRUE(r.loop.settle([&] {
            return parser_time_left(r.parser()) == binary_parser::wake_up_ms;
        }));
    });
}

TEST(DslIndications, TheRelayGoesWithoutItsSocketsAndSaysSo) {
    with_own_service(sarn_unit(), [](service& s) {
        ::unlink("/dev/log");
        fresh_module();
        // Set up ahead of the rig, so that a message given during the start is caught.
        captured_output out;
        rig r(s);
        r.start();
        EXPECT_NE(out.text().find("DSL: module syslog relay unavailable: "), std::string::npos)
            << out.text();
        EXPECT_EQ(r.parser().state(), binary_parser::ready) << "polled all the same";
    });
}

TEST(DslIndications, LineAndConnectionEventsReachTheirOutputs) {
    using trap = std::vector<long>;
    struct row {
        int line;
        ev::states line_outputs[4];   // trap, DNP3, SMS, e-mail
        ev::states connection_outputs[4];
        // The values of a trap are line up, downstream rate, upstream rate and connection up. {1,
        // 8000, 1000, 1} is therefore a connection that came up on a line at 8000/1000.
        std::vector<trap> traps;
        // 0 stands for a line event and 1 for a connection event, in the order sent. In the last
        // row the line reports on clear and the connection on set, so the connection's 1 comes
        // before the line's 0.
        std::vector<int> dnp3;
        std::vector<std::string> emails;
    } const rows[] = {
        {__LINE__, {ev::never, ev::never, ev::never, ev::never},
         {ev::never, ev::never, ev::never, ev::never}, {}, {}, {}},
        {__LINE__, {ev::on_both, ev::never, ev::never, ev::never},
         {ev::never, ev::never, ev::never, ev::never},
         {{1, 8000, 1000, 0}, {0, 0, 0, 0}}, {}, {}},
        {__LINE__, {ev::never, ev::on_set, ev::on_both, ev::on_both},
         {ev::never, ev::never, ev::never, ev::never},
         {}, {0}, {"ADSL line - Up", "ADSL line - Down"}},
        {__LINE__, {ev::never, ev::never, ev::never, ev::never},
         {ev::on_set, ev::on_both, ev::never, ev::on_clear},
         {{1, 8000, 1000, 1}}, {1, 1}, {"ADSL connection - Down"}},
        {__LINE__, {ev::on_both, ev::on_clear, ev::never, ev::on_set},
         {ev::on_both, ev::on_set, ev::never, ev::on_both},
         {{1, 8000, 1000, 0}, {1, 8000, 1000, 1}, {1, 8000, 1000, 0}, {0, 0, 0, 0}},
         {1, 0},
         {"ADSL line - Up", "ADSL connection - Up", "ADSL connection - Down"}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.line);
        with_own_service(sarn_unit(), [&row](service& s) {
            rig r(s);
            auto& made = r.with_connections("1");
            made[0]->on = true;
            {
                lum::os::mutex_guard g(r.m.get_mutex());
                // The column in a row is the number of the output, so the arrays must keep the
                // order of ev::outputs. Generator 0 belongs to the line and generator 1 to the
                // connection.
                for (unsigned o = 0; o < ev::output_count; ++o) {
                    auto const out = static_cast<ev::outputs>(o);
                    r.m.get_data().generators[0]->set_event_output(out, row.line_outputs[o]);
                    r.m.get_data().generators[1]->set_event_output(out, row.connection_outputs[o]);
                }
            }
            r.m.check();   // powers the module
            ASSERT_TRUE(r.m.powered());
            // the line up at 8000/1000, the connection up, down, the line down
            {
                // The rates are set before dsl_up(), because the line's trap carries them. The
                // test never clears them; the zeros expected in the last trap come from
                // dsl_down().
                lum::os::mutex_guard g(r.m.get_mutex());
                r.m.get_data().sync_down = 8000;
                r.m.get_data().sync_up = 1000;
            }
            r.m.dsl_up();
            r.m.check();
            made[0]->is_connected = true;
            // The manager is told of the change after the flag is set, and check() follows each
            // transition, so up and down are seen one at a time.
            r.m.connection_state_change();
            r.m.check();
            made[0]->is_connected = false;
            r.m.connection_state_change();
            r.m.check();
            r.m.dsl_down();
            r.m.check();
            r.m.check();   // nothing changed: nothing more
            auto& rec = static_cast<recording_notifier&>(r.m.get_notifier());
            std::vector<trap> traps;
            // The four values are copied into vectors so that the whole list can be compared at
            // once, order and number included.
            for (auto const& t : rec.traps())
                traps.push_back(trap(t.values, t.values + 4));
            EXPECT_EQ(traps, row.traps);
            EXPECT_EQ(rec.dnp3_events(), row.dnp3);
            EXPECT_EQ(rec.emails(), row.emails);
        });
    }
}

TEST(DslIndications, TheTrapRateLimitDropsOnlyTheTrap) {
    with_own_service(sarn_unit(), [](service& s) {
        // Set before the rig is made, so the limit of one trap holds from the first event on.
        auto& limiter = s.get_arena().root.get_datastore().trap_limiter;
        limiter.maximum = 1;
        limiter.period = 3600;
        rig r(s);
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            for (auto o : {ev::snmp_trap, ev::dnp3_event, ev::email})
                r.m.get_data().generators[0]->set_event_output(o, ev::on_both);
        }
        r.m.check();
        // Three rounds of up and down make six events. The limit lets one trap through, while the
        // DNP3 events and e-mails must all arrive.
        for (int i = 0; i < 3; ++i) {
            r.m.dsl_up();
            r.m.check();
            r.m.dsl_down();
            r.m.check();
        }
        auto& rec = static_cast<recording_notifier&>(r.m.get_notifier());
        EXPECT_EQ(rec.traps().size(), 1u);
        EXPECT_EQ(rec.dnp3_events().size(), 6u);
        EXPECT_EQ(rec.emails().size(), 6u);
    });
}

TEST(DslIndications, TheStateAnswers) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        auto& made = r.with_connections("3");
        EXPECT_EQ(r.m.error_state(), 0) << "not powered";
        EXPECT_EQ(r.m.connection_error_state(), 0);
        r.m.check();
        EXPECT_EQ(r.m.error_state(), 2) << "powered, not reached yet";

        struct row {
            int line;
            bool on[3], connected[3];
            // 1 means that every enabled connection is connected, 2 that at least one is not.
            // Disabled connections do not count, so no enabled connection gives 1, and in the last
            // row the connected but disabled second one does not make up for the first.
            int answer;
        } const rows[] = {
            {__LINE__, {false, false, false}, {false, false, false}, 1},   // none enabled
            {__LINE__, {true, false, false}, {true, false, false}, 1},
            {__LINE__, {true, true, false}, {true, false, false}, 2},
            {__LINE__, {false, true, true}, {false, true, true}, 1},
            {__LINE__, {true, false, true}, {false, true, true}, 2},
        };
        for (auto const& row : rows) {
            SCOPED_TRACE(row.line);
            for (int i = 0; i < 3; ++i) {
                made[static_cast<std::size_t>(i)]->on = row.on[i];
                made[static_cast<std::size_t>(i)]->is_connected = row.connected[i];
            }
            // The answer depends on the connections alone: the module is only powered here and its
            // line has not come up.
            EXPECT_EQ(r.m.connection_error_state(), row.answer);
            lum::os::mutex_guard g(r.m.get_mutex());
            EXPECT_EQ(r.m.get_data().all_connections_up, row.answer == 1);
        }

        r.fake.set(R"("line": "down")");
        r.start();
        EXPECT_EQ(r.m.error_state(), 2) << "reached, line down";
        r.fake.set(R"("line": "up")");
        ASSERT_TRUE(r.run_until([&] { return line_is_up(r.m); }));
        EXPECT_EQ(r.m.error_state(), 1);
        r.fake.set(R"("refuse": true)");
        r.fake.control(R"({"op": "close"})");
        // Waits only for the parser to report the error, which comes before the line is given up
        // for silence, so the 2 below is due to the unreachable module.
        ASSERT_TRUE(r.run_until([&] { return r.parser().error_state(); }));
        EXPECT_EQ(r.m.error_state(), 2) << "line still up, module unreachable";
    });
}

TEST(DslIndications, TheStatusLine) {
    with_own_service(sarn_unit(), [](service& s) {
        rig r(s);
        auto& made = r.with_connections("2");
        // Only the second connection is enabled. It appears as conn1, counted from 0, and the
        // disabled conn0 has no line in the output.
        made[1]->on = true;
        auto status = [&] {
            std::ostringstream out;
            r.m.status_logging(out);
            return out.str();
        };
        // While the line is down the mode and the rates are left out, not shown as empty or zero.
        EXPECT_EQ(status(), "STATUS: DSL: status Idle\nSTATUS: DSL: conn1: state down\n");
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            auto& d = r.m.get_data();
            d.line_up = true;
            d.status = "Showtime";
            d.mode = "ADSL2+";
            d.sync_down = 8000;
            d.sync_up = 1000;
        }
        EXPECT_EQ(status(),
                  "STATUS: DSL: status Showtime, mode ADSL2+, dl 8000, ul 1000\n"
                  "STATUS: DSL: conn1: state down\n");
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().enabled = false;
        }
        // Disabled replaces the whole report: the values of the line are still set and conn1 is
        // still enabled, yet neither appears.
        EXPECT_EQ(status(), "STATUS: DSL: disabled\n");
    });
}
