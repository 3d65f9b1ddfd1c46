// The AT modem function end to end on the device's serial lines
// (/dev/ttyAM0 for S0, /dev/ttyS1 for S1, /dev/ttyS0 for S2, their far
// ends in /dev/sim), built as the serial service builds it: function 2
// on every port, the records read, the loop started.  The terminal is
// the far end of the line (and Debian's chat); dialled hosts are socat
// listeners on 127.0.0.x, callers socat clients.  The loop's clock moves
// when the test moves it (the stub's 100-ms ticks: rings, guard times).
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "lum/serial/controller.h"
#include "lum/serial/modem/emulator.h"
#include "lum/serial/modem/net_pipe.h"
#include "support/ports.h"
#include "support/terminal.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
namespace tty_sim = lum::platform::tty::sim;
using lum::test::terminal;

// The three arrays run in parallel: index i is the same port in each, and also the port number
// handed to the stubs, handlers and terminals. The pairing is not alphabetical, since S1 is on
// ttyS1 but S2 is on ttyS0, so a reordering in one array has to be made in all three.
char const* const names[] = {"S0", "S1", "S2"};
char const* const devices[] = {"/dev/ttyAM0", "/dev/ttyS1", "/dev/ttyS0"};
char const* const far_ends[] = {"/dev/sim/ttyAM0", "/dev/sim/ttyS1", "/dev/sim/ttyS0"};
// Port i takes its incoming calls on this base plus i, so S0 is reached at 6001 and S2 at 6003.
constexpr int modem_listen_base = 6001;

// The answers are compared with their CR LF on both sides, so a bare word inside call data is not
// taken for a result.
std::string const ok = "\r\nOK\r\n";
std::string const connect_text = "\r\nCONNECT\r\n";
std::string const no_carrier = "\r\nNO CARRIER\r\n";
std::string const ring = "\r\nRING\r\n";

// The emulator's one-second check on the loop's clock.
class loop_msec_clock : public modem::msec_clock {
public:
    // Holds only a reference and stores no time of its own, so the manual clock has to outlive it
    // and each reading follows whatever the test has advanced to.
    explicit loop_msec_clock(manual_clock& c) : clock_(c) {}
    std::uint64_t now_ms() override { return clock_.now_ms(); }

private:
    manual_clock& clock_;
};

// DCD-out and RI-out as the port's control-line callback sees them.
class line_recorder {
public:
    // The raised bits go in before the dropped ones are taken out, so a bit named in both ends up
    // down. With level 01, raise 10 and drop 01 the new level is 10. The mutex lets a test read
    // the level while the port's callback changes it.
    void lines(char const*, unsigned long& raise, unsigned long& drop) {
        std::lock_guard<std::mutex> g(lock_);
        level_ = (level_ | raise) & ~drop;
    }
    bool up(unsigned long bit) {
        std::lock_guard<std::mutex> g(lock_);
        return (level_ & bit) != 0;
    }
    // The link is built from this very object, so the pointer is good only while the recorder
    // stays alive and in its place.
    lum::serial::async::port::line_callback const* callback() { return &link_; }

private:
    std::mutex lock_;
    unsigned long level_ = 0;
    lum::callbacks::member_translator<lum::serial::async::port::line_callback, line_recorder,
                                      void (line_recorder::*)(char const*, unsigned long&, unsigned long&)>
        link_{*this, &line_recorder::lines};
};

// Each test gets a new controller, but the simulated lines outlive it, which is why SetUp resets
// the inputs and drains the far ends. A test writes its records with modem() first and calls
// start() after that; from then on it reaches emulators and stubs through on_loop.
class ModemFunctionTest : public testing::Test, public controller_rig {
protected:
    // Runs once for each suite built on this fixture, ModemDial included. The first far end stands
    // for all three: when it exists the script has already made the lines and is not run again.
    static void SetUpTestSuite() {
        if (::access(far_ends[0], F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        // The second of the four inputs is the terminal's DTR, the one ADtrDropHangsUpWithAndD2
        // takes away later. It has to be up before a call, as its loss hangs up.
        for (int i = 0; i < 3; ++i) {
            c->add_port(names[i], devices[i]);
            tty_sim::set_inputs(devices[i], {true, true, false, false});   // the terminal's DTR up
        }
        // Done here and not in start(), because a test may need its handlers earlier: DialModes
        // sets up the phone book through pipe(0) before the controller starts.
        for (char const* n : names)
            c->initialise_function(n, function_modem);
        for (int i = 0; i < 3; ++i) {
            // The raw descriptor is drained before the terminal object takes it over. The byte
            // count asked for is far more than a test leaves behind, so it is the short wait that
            // ends the read.
            int const far_end = open_far_end(far_ends[i]);
            read_until(far_end, 1 << 20, 50);   // what an earlier test's far end left
            terms.push_back(std::make_unique<terminal>(far_end));
            // An empty network record leaves the pipe on its defaults. Every port therefore runs
            // function 2 even in tests that configure only one of them.
            modem(i, "");
        }
    }
    void TearDown() override { tear_down(); }
    // Port `port` runs the modem function with these records.
    void modem(int port, std::string const& net, std::string const& serial = "m=4") {
        // Three records make up a port: the function it runs, its network side and its serial
        // side. The default m=4 gives worded answers without echo, so tests can compare what the
        // terminal sees with the modem's answers exactly; with echo the typed command would stand
        // in front of them.
        store.set(std::string("ss-port-config-") + names[port], "f=2");
        store.set(std::string("ss-modem-em-net-") + names[port], net);
        store.set(std::string("ss-modem-em-serial-") + names[port], serial);
    }
    void start() {
        start_controller();
        // The controller is running by now, so the clock and the line callbacks are swapped on the
        // loop itself and cannot collide with an emulator at work.
        on_loop([&] {
            for (int i = 0; i < 3; ++i) {
                emulator(i).set_clock(msecs);
                c->get_serial_stub(i)->register_control_line_callbacks(nullptr, lines[i].callback());
            }
        });
        // the ports open with the emulators' start
        ASSERT_TRUE(lum::test::eventually([&] {
            return c->get_serial_stub(0)->settings().running && c->get_serial_stub(2)->settings().running;
        }));
    }
    // The cast is unchecked: it holds only because SetUp has given every port the modem function,
    // whose serial handler is the emulator.
    modem::emulator& emulator(int port) {
        return *static_cast<modem::emulator*>(c->get_serial_handler(port, 2));
    }
    // The same unchecked cast for the network side. It works before start() as well, once SetUp
    // has initialised the function.
    modem::net_pipe& pipe(int port) {
        return *static_cast<modem::net_pipe*>(c->get_network_handler(port, 2));
    }
    int line_state(int port) {
        return on_loop([&] { return emulator(port).settings().line_state; });
    }
    // The stub's ticks: the clock in 100-ms steps.
    void ticks(int n) {
        // One large jump could reach the loop as a single step. Advancing by 100 ms and letting
        // the loop settle gives it the chance to act on each tick, which ring and guard times
        // depend on.
        for (int i = 0; i < n; ++i) {
            clock.advance(100);
            hand.settle(2);
        }
    }
    // Ticks until the port's terminal has seen `text`; the ticks it took.
    int ticks_until(int port, std::string const& text, std::string& seen, int limit = 400) {
        // Output is added to `seen` rather than searched tick by tick, so a text split between two
        // ticks is still found. The caller has to clear `seen` before waiting for the same text
        // again. The result counts from 1, and -1 means the limit ran out (400 ticks are 40 s of
        // loop time), which is why callers test for at least 1.
        for (int i = 1; i <= limit; ++i) {
            ticks(1);
            seen += terms[static_cast<std::size_t>(port)]->take();
            if (seen.find(text) != std::string::npos)
                return i;
        }
        return -1;
    }
    std::unique_ptr<peer_process> listener(char const* host, unsigned short port) {
        // Without a fork option socat serves one connection and then ends, so a second call needs
        // a second listener. The wait makes sure the port is listening before the test dials, as a
        // dial that came too early would be refused.
        auto l = std::make_unique<peer_process>(std::vector<std::string>{
            "socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + host + ",reuseaddr", "-"});
        EXPECT_TRUE(lum::test::eventually([&] { return ss_lists("-ltn", port); }));
        return l;
    }
    std::unique_ptr<peer_process> caller(int port) {
        // Returns without waiting for the connection; tests that need the call wait for
        // line_ringing themselves.
        return std::make_unique<peer_process>(std::vector<std::string>{
            "socat", "-", "TCP:127.0.0.1:" + std::to_string(modem_listen_base + port)});
    }

    // The running emulators and stubs refer to this clock and to the recorders, so the controller
    // has to be gone before they are. TearDown runs ahead of the destruction of fixture members
    // and sees to that order.
    loop_msec_clock msecs{clock};
    line_recorder lines[3];
    std::vector<std::unique_ptr<terminal>> terms;
};

// ---------------------------------------------------------------- dialling

struct dial_row {
    // Filled from __LINE__, so a failure message leads to the row of the table that caused it.
    int line;
    std::string net;                // the network record
    std::string dial;               // typed after ATD
    bool connects;
};

class ModemDial : public ModemFunctionTest, public testing::WithParamInterface<dial_row> {};

TEST_P(ModemDial, DialModes) {
    dial_row const& row = GetParam();
    // The name farhost is known only through this file, so the rows that dial it need no name
    // server.
    changed_file hosts("/etc/hosts", "127.0.0.1 localhost\n127.0.0.5 farhost\n");
    unsigned short const port = 4001;
    auto far = listener("127.0.0.5", port);
    modem(0, row.net);
    store.set("ss-modem-em-net-S0", row.net);
    // The book is made before its records are set, and both before start(). Entry 777 is marked
    // invalid and points to an address without a listener, entry 555 is valid and leads to the
    // listener, and 556 is in no entry: the d=2 rows cover one case each.
    pipe(0).initialise_phone_book(15);
    store.set("ss-modem-em-net-S0-pb-0", "d=777;c=127.0.0.9;p=4001;v=0");
    store.set("ss-modem-em-net-S0-pb-1", "d=555;c=127.0.0.5;p=4001;v=1");
    start();
    terms[0]->type("ATD" + row.dial + "\r");
    std::string const expected = row.connects ? connect_text : no_carrier;
    // a name waits for the resolver in dialling: the clock moves the retries
    std::string seen;
    // Up to 100 ticks, ten seconds of loop time, are allowed; a result of -1 means that the
    // expected answer never came.
    EXPECT_GE(ticks_until(0, expected, seen, 100), 1) << "row at line " << row.line << ": " << seen;
    if (!row.connects) {
        EXPECT_EQ(line_state(0), modem::line_idle);
        return;
    }
    terms[0]->type("to the host");
    EXPECT_EQ(far->receive(11), "to the host") << "row at line " << row.line;
    far->send("to the terminal");
    EXPECT_EQ(terms[0]->wait_for("to the terminal"), "to the terminal");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ModemDial,
    testing::Values(dial_row{__LINE__, "d=1", "127.0.0.5:4001", true},
                    dial_row{__LINE__, "d=1", "12700000000504001", true},
                    dial_row{__LINE__, "d=1;a=42", "127.0.0.5*4001", true},
                    dial_row{__LINE__, "d=1", "127.0.0.5*4001", false},
                    dial_row{__LINE__, "d=1", "12345", false},
                    dial_row{__LINE__, "d=1", "12700030000504001", false},   // a group of 300
                    dial_row{__LINE__, "d=1", "farhost:4001", true},         // through the resolver
                    dial_row{__LINE__, "d=0;c=127.0.0.5;f=4001", "999", true},
                    dial_row{__LINE__, "d=0;c=farhost;f=4001", "1", true},
                    dial_row{__LINE__, "d=0;c=;f=4001", "999", false},
                    dial_row{__LINE__, "d=2", "555", true},
                    dial_row{__LINE__, "d=2", "556", false},
                    dial_row{__LINE__, "d=2", "777", false}));   // an invalid (deleted) entry

TEST_F(ModemFunctionTest, ARefusedConnectionGivesNoCarrierWithoutASecondAttempt) {
    unsigned short const port = lum::test::free_port();
    modem(0, "d=1");
    start();
    terms[0]->type("ATD127.0.0.1:" + std::to_string(port) + "\r");
    EXPECT_EQ(terms[0]->wait_for(no_carrier), no_carrier);
    // The port gets a listener only after the failure has been reported. If a retry were pending,
    // the 50 ticks, five seconds, would let it come and accept_within would return a descriptor
    // instead of -1.
    int const l = keep(tcp_listener(port));
    ticks(50);
    EXPECT_EQ(accept_within(l, 200), -1) << "retry 0: no second attempt";
}

TEST_F(ModemFunctionTest, OnlineEscapeHangUpAndTheFarEndClosing) {
    auto far = listener("127.0.0.5", 4001);
    modem(0, "d=1");
    start();
    terms[0]->type("ATD127.0.0.5:4001\r\n");   // the LF does not abandon the call
    ASSERT_EQ(terms[0]->wait_for(connect_text), connect_text);
    ticks(15);   // guard
    terms[0]->type("+++");
    EXPECT_EQ(far->receive(3), "+++") << "escape characters are call data too";
    std::string seen;
    // The answer may come only after a second silence, behind the +++. At least 11 ticks means
    // that more than a full second has passed; an OK on tick 5 would show that the trailing guard
    // time was not kept.
    EXPECT_GE(ticks_until(0, ok, seen, 40), 11);
    // Going back online uses the connection that is still open: the same listener process gets
    // "back" without a new dial.
    terms[0]->type("ATO\r");
    EXPECT_EQ(terms[0]->wait_for(connect_text), connect_text);
    terms[0]->type("back");
    EXPECT_EQ(far->receive(4), "back");
    ticks(15);
    terms[0]->type("+++");
    seen.clear();
    ASSERT_GE(ticks_until(0, ok, seen, 40), 11);
    terms[0]->type("ATH\r");
    EXPECT_EQ(terms[0]->wait_for(ok), ok);
    EXPECT_TRUE(far->ended()) << "ATH closed the connection";

    // The first socat ended with its one connection, so a new one has to take the port before the
    // next dial.
    far = listener("127.0.0.5", 4001);
    terms[0]->type("ATD127.0.0.5:4001\r");
    ASSERT_EQ(terms[0]->wait_for(connect_text), connect_text);
    far.reset();   // the far end goes
    EXPECT_EQ(terms[0]->wait_for(no_carrier), no_carrier);
}

TEST_F(ModemFunctionTest, ANameThatTakesLongHoldsUpNoOtherPort) {
    held_name_server dns;
    // With only localhost in the file, slow.test has to go to the name server; an entry for it
    // would be answered at once and nothing would be held.
    changed_file hosts("/etc/hosts", "127.0.0.1 localhost\n");
    auto far = listener("127.0.0.5", 4001);
    auto slow_far = listener("127.0.0.5", 4002);
    modem(0, "d=1");
    modem(1, "d=1");
    start();
    terms[0]->type("ATDslow.test:4002\r");
    // S1 dials only once the query has arrived. Otherwise its call might be through before S0 had
    // begun to wait, and the test would prove nothing.
    ASSERT_TRUE(dns.query_came());
    terms[1]->type("ATD127.0.0.5:4001\r");
    EXPECT_EQ(terms[1]->wait_for(connect_text), connect_text) << "S1 dials while S0's name is held";
    EXPECT_EQ(line_state(0), modem::line_dialling);
    dns.answer("127.0.0.5");
    std::string seen;
    EXPECT_GE(ticks_until(0, connect_text, seen, 100), 1) << "the call waited in dialling: " << seen;
    terms[0]->type("late");
    EXPECT_EQ(slow_far->receive(4), "late");
}

TEST_F(ModemFunctionTest, AKeyWhileDiallingHangsUp) {
    modem(0, "d=1");
    start();
    // a name that never resolves holds the call in dialling
    changed_file hosts("/etc/hosts", "127.0.0.1 localhost\n");
    changed_file resolv("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    // Names under .invalid are reserved and do not resolve. The line feed behind the CR does not
    // count as a key, as the state after five ticks shows, while the x that follows ends the call.
    terms[0]->type("ATDnowhere.invalid:4001\r\n");
    ticks(5);
    EXPECT_EQ(line_state(0), modem::line_dialling);
    terms[0]->type("x");
    EXPECT_EQ(terms[0]->wait_for(no_carrier), no_carrier);
    EXPECT_EQ(line_state(0), modem::line_idle);
}

// ---------------------------------------------------------------- incoming

TEST_F(ModemFunctionTest, ACallerRingsAndIsAnsweredAfterS0Rings) {
    modem(0, "", "m=4;r=2");
    start();
    ASSERT_TRUE(ss_lists("-ltn", modem_listen_base));
    auto first = caller(0);
    ASSERT_TRUE(lum::test::eventually([&] { return line_state(0) == modem::line_ringing; }));
    first->send("before");
    // The early bytes have to be waiting in the emulator before the call is answered; otherwise
    // they could arrive after CONNECT anyway and the order checked below would say nothing.
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return emulator(0).pending(); }) > 0; }));
    std::vector<int> rings;
    std::string seen;
    // the exact tick counts are the unit tests'; here a loaded loop may
    // see two clock steps as one
    int const at_first = ticks_until(0, ring, seen);
    EXPECT_GE(at_first, 1);
    EXPECT_LE(at_first, 3);
    seen.clear();
    int const period = ticks_until(0, ring, seen);
    EXPECT_GE(period, 27) << "RING every 3 s";
    EXPECT_LE(period, 33) << "RING every 3 s";
    seen.clear();
    // With r=2 the answer comes one more ring period after the second RING, so no sooner than 30
    // ticks. `seen` was cleared before, and comparing it whole also shows that no third RING was
    // sent.
    ASSERT_GE(ticks_until(0, connect_text, seen), 30);
    EXPECT_EQ(seen, connect_text + "before") << "data sent before CONNECT arrives after it";
    EXPECT_TRUE(lines[0].up(sig_dcd_out)) << "&C1: DCD follows the call";

    auto second = caller(0);
    EXPECT_TRUE(second->ended()) << "a caller while busy is refused";

    first->send("after");
    EXPECT_EQ(terms[0]->wait_for("after"), "after");
    terms[0]->type("reply");
    EXPECT_EQ(first->receive(5), "reply");
}

TEST_F(ModemFunctionTest, WithoutAutoAnswerElevenRingsThenTheCallerIsDropped) {
    modem(0, "", "m=4;r=0");
    start();
    auto call = caller(0);
    ASSERT_TRUE(lum::test::eventually([&] { return line_state(0) == modem::line_ringing; }));
    std::string seen;
    int rings = 0;
    // The bound is twice twelve ring periods of 30 ticks, 720 in all, so a call that is never
    // dropped ends the loop too. ended(0) only looks and does not wait, which leaves the pace to
    // the ticks.
    for (int t = 0; t < 2 * 12 * 30 && !call->ended(0); ++t) {
        ticks(1);
        seen += terms[0]->take();
    }
    // Counted over the whole output after the loop, since a RING may be split between two ticks.
    for (std::size_t at = seen.find(ring); at != std::string::npos; at = seen.find(ring, at + 1))
        ++rings;
    EXPECT_EQ(rings, 11);
    EXPECT_TRUE(call->ended()) << "the caller's socket is closed";
    EXPECT_EQ(line_state(0), modem::line_idle);
}

TEST_F(ModemFunctionTest, ATAAnswersAndRiIsUpInTheFirstSecond) {
    modem(0, "", "m=4;r=0");
    start();
    auto call = caller(0);
    ASSERT_TRUE(lum::test::eventually([&] { return line_state(0) == modem::line_ringing; }));
    std::string seen;
    ASSERT_GE(ticks_until(0, ring, seen), 1);
    ticks(2);
    EXPECT_TRUE(lines[0].up(sig_ri_out));
    // 20 ticks after the RING, two seconds, the ring indicator has to be down again, while the
    // next RING is due only at about 30.
    ticks(18);
    EXPECT_FALSE(lines[0].up(sig_ri_out));
    terms[0]->type("ATA\r");
    EXPECT_EQ(terms[0]->wait_for(connect_text), connect_text);
    call->send("hi");
    EXPECT_EQ(terms[0]->wait_for("hi"), "hi");
}

// ---------------------------------------------------------------- control lines

TEST_F(ModemFunctionTest, ADtrDropHangsUpWithAndD2) {
    auto far = listener("127.0.0.5", 4001);
    modem(0, "d=1", "m=4;c=0;v=1");
    start();
    ticks(3);
    EXPECT_TRUE(lines[0].up(sig_dcd_out)) << "&C0 with carrier value 1: DCD on while idle";
    // No call is up, so once DCD follows the call it has to go down, although the carrier value in
    // the record held it up until now.
    terms[0]->type("AT&C1\r");
    EXPECT_EQ(terms[0]->wait_for(ok), ok);
    ticks(3);
    EXPECT_FALSE(lines[0].up(sig_dcd_out));
    terms[0]->type("ATD127.0.0.5:4001\r");
    ASSERT_EQ(terms[0]->wait_for(connect_text), connect_text);
    // Only DTR goes down and the first input stays as it was, so the hang-up can come from nothing
    // else.
    tty_sim::set_inputs(devices[0], {true, false, false, false});
    std::string seen;
    EXPECT_GE(ticks_until(0, no_carrier, seen, 20), 1);
    EXPECT_TRUE(far->ended());

    // &S1: DTR out follows the call
    tty_sim::set_inputs(devices[0], {true, true, false, false});
    EXPECT_TRUE(tty_sim::get_outputs(devices[0]).dtr);
    terms[0]->type("AT&S1\r");
    EXPECT_EQ(terms[0]->wait_for(ok), ok);
    ticks(3);
    EXPECT_FALSE(tty_sim::get_outputs(devices[0]).dtr);
}

// ---------------------------------------------------------------- two units

TEST_F(ModemFunctionTest, SignalOnAnswerBetweenTwoPorts) {
    modem(1, "d=1;s=1;n=0");
    modem(2, "d=1;s=1", "m=4;r=1");
    start();
    terms[1]->type("ATD127.0.0.1:" + std::to_string(modem_listen_base + 2) + "\r");
    std::string seen2, seen1;
    ASSERT_GE(ticks_until(2, connect_text, seen2, 40), 1);
    ticks(2);
    seen1 = terms[1]->wait_for(connect_text);
    EXPECT_EQ(seen1.find('\x01'), std::string::npos);
    EXPECT_NE(seen1.find(connect_text), std::string::npos) << "the caller's CONNECT waited for the signal";
    EXPECT_EQ(seen2.find('\x01'), std::string::npos);
    terms[1]->type("over");
    EXPECT_EQ(terms[2]->wait_for("over"), "over");
    terms[2]->type("back");
    EXPECT_EQ(terms[1]->wait_for("back"), "back");
}

// ---------------------------------------------------------------- *99#

TEST_F(ModemFunctionTest, StarNinetyNineGoesToTheRegisteredHandler) {
    recording_network_handler ppp;
    // The registered number is tried before the dial mode. Under d=1 the text *99# is no address
    // and would otherwise end in NO CARRIER.
    pipe(0).register_external_handler(ppp, "*99#");
    modem(0, "d=1");
    start();
    terms[0]->type("ATD*99#\r");
    EXPECT_EQ(terms[0]->wait_for(connect_text), connect_text);
    EXPECT_EQ(on_loop([&] { return ppp.starts; }), 1);
    EXPECT_EQ(c->get_network_stub(0)->get_status().state, connection_idle) << "no TCP connection";
    terms[0]->type("LCP");
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return ppp.serial_in.size(); }) > 0; }));
    EXPECT_EQ(on_loop([&] { return ppp.serial_in[0]; }), "LCP");
    on_loop([&] {
        static lum::buffers::pool pool("ppp-test", test_buckets);   // outlives every queue
        handle h(pool);
        h.copy("IPCP", 4);
        ppp.serial_data_out(h);
        return 0;
    });
    EXPECT_EQ(terms[0]->wait_for("IPCP"), "IPCP");
    auto call = caller(0);
    EXPECT_TRUE(call->ended()) << "incoming calls are refused meanwhile";

    // When the handler itself asks to close, the terminal hears it as a lost carrier and the
    // handler is stopped once. The second call below ends from the terminal's side, which brings
    // the count of stops to two.
    on_loop([&] { return ppp.send(msg_close_request); });
    EXPECT_EQ(terms[0]->wait_for(no_carrier), no_carrier);
    EXPECT_EQ(on_loop([&] { return ppp.stops; }), 1);

    terms[0]->type("ATD*99#\r");
    ASSERT_EQ(terms[0]->wait_for(connect_text), connect_text);
    ticks(15);
    terms[0]->type("+++");
    std::string seen;
    ASSERT_GE(ticks_until(0, ok, seen, 40), 1);
    terms[0]->type("ATH\r");
    EXPECT_EQ(terms[0]->wait_for(ok), ok);
    EXPECT_EQ(on_loop([&] { return ppp.stops; }), 2) << "ATH stops it";
}

// ---------------------------------------------------------------- a real modem script

TEST_F(ModemFunctionTest, DebianChatDialsAndDataFlows) {
    auto far = listener("127.0.0.5", 4001);
    modem(0, "d=1", "m=5");   // echo on, verbose, as a modem ships
    start();
    // The script reads in pairs: send AT at once, await OK and send the dial command, then await
    // CONNECT. chat returns 0 only when all of them came within the time limit. The fixture keeps
    // its own descriptor on the far end, so the line stays open when chat closes its copies. An
    // address is dialled, not a name, so no clock step is needed.
    std::string const command = std::string("chat -v -t 10 '' AT OK ATD127.0.0.5:4001 CONNECT <") +
                                far_ends[0] + " >" + far_ends[0];
    EXPECT_EQ(std::system(command.c_str()), 0);
    terms[0]->type("after chat");
    EXPECT_EQ(far->receive(10), "after chat");
}

}  // namespace
