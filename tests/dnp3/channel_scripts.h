// Scripted sequences of the channels' state machine: masters taking
// channels, unsolicited responses with their repeats and give-up, the READ
// deferred meanwhile, confirmations, links that come and go.  Each script
// drives a fresh fixture and checks itself; the channel test runs each as
// one test, the tshark test replays them into its capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "master.h"
#include "request_rows.h"

namespace dnp3_test {

// Plays DNP3 masters against the outstation's channels through a fixture: frames go in with send
// and confirm, time moves with tick, and the fragments that came out are compared as hex text. Two
// helpers bring channel 0 to its waiting states, one for an unsolicited confirm and one for a
// solicited confirm, and many scripts go on from there. Looking at the responses also consumes
// them, so a script has to look in the order things are sent. Wall time, uptime and ticks are
// separate: wall time stamps events, uptime orders the channels by activity, and ticks run the
// time-outs.
struct channel_script {
    std::string name;
    settings config;
    // Gets its fixture as an argument and returns nothing, so an ASSERT in a script ends that
    // script alone.
    std::function<void(master_fixture&)> run;
};

// The fragments sent since the last look, to whom and on which link.
inline std::vector<std::string> to(master_fixture& f, int link, unsigned short destination) {
    std::vector<std::string> out;
    // Taking empties the fixture's list, so the next look sees newer fragments alone. A wrong link
    // or destination is reported, but the fragment is still returned for the caller's comparison.
    for (auto const& s : f.take()) {
        EXPECT_EQ(s.link, link) << s.hex;
        EXPECT_EQ(s.destination, destination) << s.hex;
        out.push_back(s.hex);
    }
    return out;
}

// Puts expected fragments through hex before they are compared with the recorded ones.
inline std::vector<std::string> hexes(std::vector<std::string> const& in) {
    std::vector<std::string> out;
    for (auto const& s : in)
        out.push_back(hex(s));
    return out;
}

// A persistent channel 0 for master 3 on link 0, connected, with one
// binary input (on) whose events may go out unsolicited; one event at
// t_event, and the tick that sends it (sequence 1).
inline void unsolicited_sent(master_fixture& f) {
    // The point, the channel and the link must exist before the event, or there would be nothing
    // to raise it, hold it or carry it.
    f.binary_input(true);
    f.persistent();
    f.connect();
    f.bi(0).set_unsolicit_enabled(true);
    f.wall_ms = t_event;
    f.bi(0).new_event();
    // The event merely marks the channel as pending; the fragment leaves with the tick that
    // follows.
    EXPECT_TRUE(f.channel(0).is_unsolicited_pending());
    f.tick();
    // F1 is first, final, confirm wanted and unsolicited, with sequence 1; 82 is the unsolicited
    // response. After the two indication bytes comes group 2 variation 2 with a one-byte count and
    // index: one object, index 0, flags 81 for online and on, then the event's time.
    EXPECT_EQ(f.responses(), hexes({"F1 82 80 00 02 02 17 01 00 81 " + t_event_bytes}));
    EXPECT_EQ(f.channel(0).get_state(), lum::dnp3::app_state::wait_unsol_confirm);
}
// The fragment as first sent. A repeat must match it byte for byte, sequence included, whereas a
// new response carries the next sequence.
inline std::string const unsolicited_1 = "F1 82 80 00 02 02 17 01 00 81 " + t_event_bytes;
// Group 1 variation 2 over the index range 0 to 0, with flags 81: the static value, without a
// time.
inline std::string const class_0_of_one_on = "01 02 00 00 00 81";

// Channel 0 serves master 3, one binary input (on) has raised a class-1
// event, and a READ of class 1 has sent it asking for confirmation.
inline void solicited_event_sent(master_fixture& f) {
    f.binary_input(true);
    f.persistent();
    f.connect();
    f.bi(0).new_event();
    f.send("C1 01 3C 02 06");
    // This look also consumes the response, so the callers start with none outstanding. The
    // confirm they owe has sequence 1, taken from the request's C1.
    EXPECT_EQ(f.responses().size(), 1u);
    EXPECT_EQ(f.channel(0).get_state(), lum::dnp3::app_state::wait_sol_confirm);
}

// The confirm time-out in ticks (5 s at 10 a second).
constexpr int timeout_ticks = 50;

inline std::vector<channel_script> const& channel_scripts() {
    using lum::dnp3::app_state;
    using lum::dnp3::association;
    // Built at the first call and shared afterwards. The lambdas capture nothing and keep their
    // state in the fixture they are given, so scripts can run in any order and more than once.
    static std::vector<channel_script> const scripts = {
        {"LeastRecentlyUsedChannelIsTakenOver", with(2, 3), [](master_fixture& f) {
             // The three values are the link, the id and the source address; the last two form the
             // association a channel is bound to.
             master_fixture::master_end a{0, id_a, master_3};
             master_fixture::master_end b{1, id_b, master_4};
             master_fixture::master_end c{2, id_c, 5};
             f.binary_input(true);
             f.uptime = 1000;
             f.connect(a);
             f.send(a, "C0 01 3C 01 06");
             EXPECT_EQ(to(f, 0, master_3), hexes({"C0 81 80 00 " + class_0_of_one_on}));
             // No persistent channel was set up here: the first request from a master binds a
             // channel to it.
             EXPECT_EQ(f.channel(0).get_association(), association(id_a, master_3));
             f.uptime = 1001;
             f.connect(b);
             f.send(b, "C0 01 3C 01 06");
             EXPECT_EQ(to(f, 1, master_4), hexes({"C0 81 80 00 " + class_0_of_one_on}));
             EXPECT_EQ(f.channel(1).get_association(), association(id_b, master_4));

             // Both channels record the event. A class 0 READ returns static values and leaves it
             // queued, so a's request at 1002 refreshes channel 0 without emptying it.
             f.bi(0).new_event();
             f.uptime = 1002;
             f.send(a, "C1 01 3C 01 06");
             EXPECT_EQ(to(f, 0, master_3), hexes({"C1 81 80 00 " + class_0_of_one_on}));
             // The third master takes channel 1, quiet since 1001: b's event is gone.
             f.uptime = 1003;
             f.connect(c);
             f.send(c, "C0 01 3C 02 06");
             EXPECT_EQ(to(f, 2, 5), hexes({"C0 81 80 00"}));
             EXPECT_EQ(f.channel(1).get_association(), association(id_c, 5));
             EXPECT_TRUE(f.channel(1).get_events().empty());
             EXPECT_EQ(f.channel(0).get_events().size(), 1u);
             // b comes back and takes channel 0, quiet since 1002.
             f.uptime = 1004;
             f.send(b, "C2 01 3C 02 06");
             // Channel 0 still held a's event, yet b's READ of class 1 comes back empty: a
             // take-over drops the queued events, so one master never gets those of another.
             EXPECT_EQ(to(f, 1, master_4), hexes({"C2 81 80 00"}));
             EXPECT_EQ(f.channel(0).get_association(), association(id_b, master_4));
         }},
        {"PersistentChannelServesItsIdAndSourceOnly", with(2, 1), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             f.send("C3 01 3C 01 06");
             EXPECT_EQ(to(f, 0, master_3), hexes({"C3 81 80 00 " + class_0_of_one_on}));
             EXPECT_EQ(f.channel(0).get_request_sequence(), 3);
             // Another source on the same connection: a free channel.
             master_fixture::master_end other{0, id_a, master_4};
             // Link 0 is already connected, so the second source needs its own link reset but no
             // new connection.
             f.reset_link(other);
             f.send(other, "C4 01 3C 01 06");
             EXPECT_EQ(to(f, 0, master_4), hexes({"C4 81 80 00 " + class_0_of_one_on}));
             EXPECT_EQ(f.channel(1).get_association(), association(id_a, master_4));
             EXPECT_EQ(f.channel(0).get_association(), association(id_a, master_3));
             // The C4 request came over the same link but belongs to channel 1, so channel 0 keeps
             // sequence 3 from its own master.
             EXPECT_EQ(f.channel(0).get_request_sequence(), 3);
             EXPECT_TRUE(f.channel(0).is_persistent());
             EXPECT_FALSE(f.channel(1).is_persistent());
         }},
        {"UnsolicitedResponseStartsAtSequenceOne", with(1, 1), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             f.send("C0 14 3C 03 06");  // ENABLE UNSOLICITED, class 2
             EXPECT_EQ(f.responses(), hexes({"C0 81 80 00"}));
             // The class is set before the event is raised, because class 2 is the one the master
             // has just enabled.
             f.bi(0).assign_class(2);
             f.wall_ms = t_event;
             f.bi(0).new_event();
             f.tick();
             EXPECT_EQ(to(f, 0, master_3), hexes({unsolicited_1}));
             EXPECT_EQ(f.channel(0).get_unsolicited_sequence(), 1);
             // Sending clears the pending mark, though the event itself stays queued until the
             // confirm below.
             EXPECT_FALSE(f.channel(0).is_unsolicited_pending());
             // The arguments are the sequence and whether the UNS bit is set.
             f.confirm(1, true);
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             EXPECT_TRUE(f.channel(0).get_events().empty());
             // A class-1 event does not go out: class 1 was not enabled.
             f.bi(0).assign_class(1);
             f.bi(0).new_event();
             f.tick();
             EXPECT_TRUE(f.responses().empty());
         }},
        {"UnsolicitedWithoutALinkAsksForAConnection", with(1, 1), [](master_fixture& f) {
             f.binary_input(true);
             // Link -1 leaves the channel with a known master but no link, so the tick has nowhere
             // to send and asks for a connection instead.
             f.os.set_persistent_channel(0, -1, id_a, master_3);
             f.bi(0).set_unsolicit_enabled(true);
             f.wall_ms = t_event;
             f.bi(0).new_event();
             f.tick();
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.connection_requests, (std::vector<std::pair<int, bool>>{{0, false}}));
             EXPECT_TRUE(f.channel(0).is_connection_requested());
             f.tick(timeout_ticks);  // still no link: asked again
             EXPECT_EQ(f.connection_requests.size(), 2u);
             // The connection out arrives: the events go as a new response.
             f.os.new_connection(0, true, 0);
             // The sequence is already 2: the attempt made without a link has used up 1, even
             // though nothing went out. The fragment leaves on the new connection itself, without
             // a tick.
             EXPECT_EQ(to(f, 0, master_3),
                       hexes({"F2 82 80 00 02 02 17 01 00 81 " + t_event_bytes}));
             // The link was opened through os and not through connect, so the script resets it
             // before the master's first frame.
             f.reset_link(f.master);
             f.confirm(2, true);
             // Once the last event is confirmed the channel reports again with true, and its
             // request for a connection is over.
             EXPECT_EQ(f.connection_requests.back(), (std::pair<int, bool>{0, true}));
             EXPECT_FALSE(f.channel(0).is_connection_requested());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             EXPECT_TRUE(f.channel(0).get_events().empty());
         }},
        {"UnsolicitedIsRepeatedAtFiveAndTenSecondsAndGivenUpAtFifteen", with(1, 1, 3),
         [](master_fixture& f) {
             unsolicited_sent(f);
             // Each round is 49 silent ticks and one that sends, which puts the repeats at ticks
             // 50 and 100. The third time-out, at tick 150, gives up instead of sending a fourth
             // time.
             for (int repeat = 0; repeat < 2; ++repeat) {
                 f.tick(timeout_ticks - 1);
                 EXPECT_TRUE(f.responses().empty());
                 f.tick();
                 EXPECT_EQ(f.responses(), hexes({unsolicited_1})) << "repeat " << repeat;
             }
             f.tick(timeout_ticks - 1);
             EXPECT_EQ(f.channel(0).get_state(), app_state::wait_unsol_confirm);
             f.tick();
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             // Giving up keeps the event, marked as sent. The ASSERT guards the front() below,
             // which needs a list that is not empty.
             ASSERT_EQ(f.channel(0).get_events().size(), 1u);
             EXPECT_TRUE(f.channel(0).get_events().front().sent);
             // A kept event does not start a new response by itself, even after another 15
             // seconds.
             f.tick(3 * timeout_ticks);
             EXPECT_TRUE(f.responses().empty());
             // The next event sends both, under a new sequence.
             f.wall_ms = 0x10000;
             f.bi(0).new_event();
             f.tick();
             // Sequence 2, with the older event first. The second time is 0x10000, which is 00 00
             // 01 00 00 00 in six little-endian bytes.
             EXPECT_EQ(f.responses(),
                       hexes({"F2 82 80 00 02 02 17 01 00 81 " + t_event_bytes +
                              " 02 02 17 01 00 81 00 00 01 00 00 00"}));
         }},
        {"ReadMeanwhileIsDeferredUntilTheConfirm", with(1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C5 01 3C 01 06");
             EXPECT_TRUE(f.responses().empty());
             EXPECT_FALSE(f.channel(0).get_deferred_request().empty());
             f.send("C6 01 3C 01 06");  // replaces the first
             EXPECT_TRUE(f.responses().empty());
             f.confirm(1, true);
             // The confirm alone releases the answer, with no tick between. C5 is never answered,
             // since there is room for one deferred request.
             EXPECT_EQ(f.responses(), hexes({"C6 81 80 00 " + class_0_of_one_on}));
             EXPECT_TRUE(f.channel(0).get_deferred_request().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
         }},
        {"ReadMeanwhileIsAnsweredAtTheTimeOut", with(1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C7 01 3C 01 06");
             f.tick(timeout_ticks - 1);
             EXPECT_TRUE(f.responses().empty());
             f.tick();
             // The read's answer is the sole fragment: with a request waiting, the time-out ends
             // the unsolicited wait and no repeat goes out.
             EXPECT_EQ(f.responses(), hexes({"C7 81 80 00 " + class_0_of_one_on}));
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
         }},
        {"OtherRequestsMeanwhileAreAnsweredAndDropTheDeferredRead", with(1, 1),
         [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C7 01 3C 01 06");
             f.send("C8 0D");  // COLD RESTART
             // The 01 in the second indication byte says that the function code is not supported.
             // The answer goes out although the unsolicited confirm is still awaited.
             EXPECT_EQ(f.responses(), hexes({"C8 81 80 01"}));
             EXPECT_TRUE(f.channel(0).get_deferred_request().empty());
             f.confirm(1, true);
             // If the READ C7 were still held, the confirm would have released its answer here.
             EXPECT_TRUE(f.responses().empty());
         }},
        {"ReadAnsweredAtTheGiveUpWaitsForItsOwnConfirm", with(1, 1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C6 01 3C 02 06");
             f.tick(timeout_ticks);
             // E6 is first, final and confirm wanted, with the request's sequence 6. The event
             // whose unsolicited response was given up goes out again in this solicited one, so it
             // now depends on confirm 6.
             EXPECT_EQ(f.responses(), hexes({"E6 81 80 00 02 02 17 01 00 81 " + t_event_bytes}));
             EXPECT_EQ(f.channel(0).get_state(), app_state::wait_sol_confirm);
             EXPECT_EQ(f.channel(0).get_expected_confirm(), 6);
             f.confirm(6, false);
             EXPECT_TRUE(f.channel(0).get_events().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
         }},
        {"ShortDeferredReadEndsAloneAtTheTimeOut", with(1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C5 01 01 02 17 03 00");  // announces three indexes, carries one
             f.tick(timeout_ticks);            // answering it must not end the tick
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             // A complete READ after the short one shows that the failure left the channel usable.
             f.send("C6 01 3C 01 06");
             EXPECT_EQ(f.responses(), hexes({"C6 81 80 00 " + class_0_of_one_on}));
         }},
        {"ColdRestartIsUnknownAndShowsDeviceRestart", with(1, 1), [](master_fixture& f) {
             f.persistent();
             f.connect();
             f.send("CD 0D");
             EXPECT_EQ(to(f, 0, master_3), hexes({"CD 81 80 01"}));
             // The unsupported-function bit belongs to that one response; the channel's own
             // indications hold device restart and nothing else.
             EXPECT_EQ(f.channel(0).get_iin(), lum::dnp3::iin_device_restart);
         }},
        {"ImmediateFreezeNoAckFreezesSilently", with(1, 1), [](master_fixture& f) {
             f.analog_input(300);
             // The fixture takes over the unique_ptr and returns a reference, through which the
             // script sets and reads the point afterwards.
             auto& counter = f.add(std::make_unique<test_counter>(f.os));
             counter.value = 70000;
             f.persistent();
             f.connect();
             // Function 08 is the immediate freeze without acknowledgement, sent for group 20. The
             // analog input is frozen along with the counter, as its value of 300 below shows.
             f.send("C0 08 14 00 06");
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(counter.get_frozen_value(), 70000);
             // The plain freeze copies the value but must not reset the running counter.
             EXPECT_EQ(counter.clears, 0);
             EXPECT_EQ(static_cast<lum::dnp3::analog_input_point_base&>(f.ai(0)).get_frozen_value(),
                       300);
         }},
        {"OneHundredFiftyEventsKeepTheLastHundredAndOne", with(1, 1), [](master_fixture& f) {
             // A reference to the point's live value, so that assigning to it changes what the
             // next event records.
             int& value = f.analog_input();
             f.persistent();
             f.connect();
             for (int i = 0; i < 150; ++i) {
                 value = i;
                 f.wall_ms = 1000 + i;
                 f.ai(0).new_event();
             }
             // A reference to the channel's own list, not a copy, so the last check in this script
             // sees it emptied by the confirm.
             auto const& events = f.channel(0).get_events();
             // Of the values 0 to 149 the oldest 49 are dropped, which leaves 49 to 149, or 101
             // events.
             ASSERT_EQ(events.size(), 101u);
             EXPECT_EQ(events.front().value, 49);
             EXPECT_EQ(events.back().value, 149);
             f.send("C0 01 3C 02 06");
             std::string want = "E0 81 80 00";
             // One 16-byte object per event, oldest first. For i = 49 the value is 31 00 00 00 and
             // the time 1049 is 19 04 00 00 00 00. With the four header bytes the fragment has
             // 1620 bytes.
             for (int i = 49; i < 150; ++i)
                 want += " 20 03 17 01 00 01 " + le(i, 4) + " " + le(1000 + i, 6);
             EXPECT_EQ(f.responses(), std::vector<std::string>{want});
             f.confirm(0, false);
             EXPECT_TRUE(events.empty());
         }},
        {"RelativeTimeCountsFromTheWrittenCto", with(1, 1), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             // WRITE of one group 51 variation 1 object, whose time E8 03 00 00 00 00 is 1000 in
             // little-endian order.
             f.send("C0 02 33 01 07 01 E8 03 00 00 00 00");
             EXPECT_EQ(f.responses(), hexes({"C0 81 80 00"}));
             f.wall_ms = 4500;
             f.bi(0).new_event();
             f.send("C1 01 02 03 06");
             EXPECT_EQ(f.responses(), hexes({"E1 81 80 00 02 03 17 01 00 81 03 00"}));
         }},
        {"SolicitedConfirmNeedsTheSequence", with(1, 1), [](master_fixture& f) {
             solicited_event_sent(f);
             f.confirm(2, false);  // wrong sequence: ignored
             EXPECT_EQ(f.channel(0).get_state(), app_state::wait_sol_confirm);
             // A confirm that does not match must not discard the event, or the master could lose
             // data it never acknowledged.
             EXPECT_EQ(f.channel(0).get_events().size(), 1u);
             f.confirm(1, true);  // the sequence is what counts, UNS or not
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             EXPECT_TRUE(f.channel(0).get_events().empty());
             EXPECT_TRUE(f.responses().empty());
         }},
        {"SolicitedConfirmTimesOutWithoutARepeat", with(1, 1), [](master_fixture& f) {
             solicited_event_sent(f);
             f.tick(timeout_ticks);
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             EXPECT_TRUE(lum::dnp3::application::is_nothing_expected(
                 f.channel(0).get_expected_confirm()));
             // The event outlives the time-out and stays queued; unlike an unsolicited response,
             // the solicited one is not sent again.
             EXPECT_EQ(f.channel(0).get_events().size(), 1u);
         }},
        {"UnsolicitedConfirmNeedsUnsAndTheSequence", with(1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.confirm(2, true);   // wrong sequence
             f.confirm(1, false);  // UNS clear, no solicited confirm expected
             EXPECT_EQ(f.channel(0).get_state(), app_state::wait_unsol_confirm);
             EXPECT_EQ(f.channel(0).get_events().size(), 1u);
             f.confirm(1, true);
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
             EXPECT_TRUE(f.channel(0).get_events().empty());
             EXPECT_TRUE(f.responses().empty());
         }},
        {"NewLinkSendsTheWaitingEventsAsANewResponse", with(1, 2), [](master_fixture& f) {
             unsolicited_sent(f);
             // The link goes away while the confirm is still awaited; the channel loses its link
             // but keeps its master and its event.
             f.os.end_connection(0);
             EXPECT_EQ(f.channel(0).get_datalink(), nullptr);
             f.os.new_connection(1, true, 0);
             // A new link does not repeat F1: the event goes out at once as F2, without a tick.
             EXPECT_EQ(to(f, 1, master_3),
                       hexes({"F2 82 80 00 02 02 17 01 00 81 " + t_event_bytes}));
             EXPECT_EQ(f.channel(0).get_datalink(), f.os.get_datalink(1));
             // The new link takes over the association of the channel it was opened for.
             EXPECT_EQ(f.os.get_datalink(1)->get_association(), association(id_a, master_3));
         }},
        {"NewLinkWithNothingLeftToSendGoesIdle", with(1, 2), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             f.send("C0 14 3C 02 06");  // ENABLE UNSOLICITED, class 1
             f.wall_ms = t_event;
             f.bi(0).new_event();
             f.tick();
             // Two fragments in one look, in sending order: the answer to ENABLE, then the
             // unsolicited response from the tick.
             EXPECT_EQ(f.responses(), hexes({"C0 81 80 00", unsolicited_1}));
             f.send("C3 15 3C 02 06");  // DISABLE again, answered meanwhile
             EXPECT_EQ(f.responses(), hexes({"C3 81 80 00"}));
             f.os.end_connection(0);
             f.os.new_connection(1, true, 0);
             // The event was never confirmed, but class 1 is disabled by now, so the new link has
             // nothing it may send and the wait ends.
             EXPECT_TRUE(f.responses().empty());
             EXPECT_EQ(f.channel(0).get_state(), app_state::idle);
         }},
        {"EndConnectionZeroesLastActivity", with(2, 3), [](master_fixture& f) {
             master_fixture::master_end a{0, id_a, master_3};
             master_fixture::master_end b{1, id_b, master_4};
             f.uptime = 1000;
             f.connect(a);
             f.send(a, "C0 01 3C 01 06");
             f.uptime = 1001;
             f.connect(b);
             f.send(b, "C0 01 3C 01 06");
             f.os.end_connection(0);
             // Zero is older than any real activity, so a closed channel is the first to be
             // reused: c gets channel 0, ahead of channel 1 with 1001.
             EXPECT_EQ(f.channel(0).get_last_activity(), 0u);
             EXPECT_EQ(f.channel(0).get_datalink(), nullptr);
             EXPECT_EQ(f.channel(1).get_last_activity(), 1001u);
             EXPECT_FALSE(f.os.check_datalink(0));
             EXPECT_TRUE(f.os.check_datalink(1));
             // An index past the configured links is answered with false.
             EXPECT_FALSE(f.os.check_datalink(7));
             // The next master takes the closed one's channel.
             master_fixture::master_end c{2, id_c, 5};
             f.uptime = 1002;
             f.connect(c);
             f.send(c, "C0 01 3C 01 06");
             EXPECT_EQ(f.channel(0).get_association(), association(id_c, 5));
         }},
        {"SetupChannelResetsAWaitingChannel", with(1, 1), [](master_fixture& f) {
             unsolicited_sent(f);
             f.send("C5 01 3C 01 06");
             // Called in the middle of a wait, with a READ deferred as well, so that each piece of
             // state checked below has something to clear.
             f.os.setup_channel(0, 10, 5000, 3);
             auto const& c = f.channel(0);
             EXPECT_EQ(c.get_state(), app_state::idle);
             EXPECT_FALSE(c.is_persistent());
             EXPECT_FALSE(c.is_unsolicited_allowed());
             EXPECT_FALSE(c.is_unsolicited_pending());
             EXPECT_TRUE(lum::dnp3::application::is_nothing_expected(c.get_expected_confirm()));
             EXPECT_TRUE(c.get_deferred_request().empty());
             // The point may still report unsolicited, but the channel no longer allows it, so 200
             // ticks pass without a fragment.
             f.bi(0).new_event();
             f.tick(4 * timeout_ticks);
             EXPECT_TRUE(f.responses().empty());
         }},
        {"ShortRequestEndsAloneAndTheInputGoesOn", with(1, 1), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             std::string const cut = f.data_frame(f.master, "C1 01 01 02 17 03 00");
             std::string const whole = f.data_frame(f.master, "C2 01 3C 01 06");
             // The first request announces three indexes and carries one. Its failure must not
             // take the rest of the same input with it, so C2 is still answered.
             f.send_raw(f.master, cut + " " + whole);  // in one piece of input
             EXPECT_EQ(f.responses(), hexes({"C2 81 80 00 " + class_0_of_one_on}));
             f.send("C3 01 3C 01 06");
             EXPECT_EQ(f.responses(), hexes({"C3 81 80 00 " + class_0_of_one_on}));

         }},
        {"TheChannelFollowsItsMasterToANewLink", with(1, 2), [](master_fixture& f) {
             f.binary_input(true);
             f.persistent();
             f.connect();
             // The same id and source as before on another link. With a single channel configured,
             // the request must find the existing one by its association.
             master_fixture::master_end again{1, id_a, master_3};
             f.connect(again);
             f.send(again, "C4 01 3C 01 06");
             EXPECT_EQ(to(f, 1, master_3), hexes({"C4 81 80 00 " + class_0_of_one_on}));
             EXPECT_EQ(f.channel(0).get_datalink(), f.os.get_datalink(1));
         }},
        {"SilentMasterFailsTheLink", with(1, 1), [](master_fixture& f) {
             f.os.setup_datalink(0, station, master_3, 10, 1000, false);
             f.connect(f.master, true);
             f.tick(9);
             EXPECT_TRUE(f.os.check_datalink(0));
             // Counted just before the tenth tick, so that the check below proves this tick sends
             // exactly one frame.
             std::size_t const frames = f.wire.size();
             f.tick();
             ASSERT_EQ(f.wire.size(), frames + 1);
             // Control byte 49 is the primary bit 40 plus function 9, a request for link status,
             // addressed to the master.
             EXPECT_EQ(to_hex(f.wire.back().bytes), hex(frame(0x49, master_3, station)));
             // The request stays unanswered for another ten ticks, and the link then counts as
             // failed.
             f.tick(10);
             EXPECT_FALSE(f.os.check_datalink(0));
         }},
    };
    return scripts;
}

}  // namespace dnp3_test
