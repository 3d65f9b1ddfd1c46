// "serCtlGet" and "serCtlSet" on a controller built as the serial service
// builds it, on the device's lines (/dev/ttyAM0 for S0, /dev/ttyS1 for S1,
// /dev/ttyS0 for S2): S0 with the raw, DNP3, telnet and Modbus functions'
// handlers, S1 with the raw and modem ones, S2 with the raw ones only.
// Each call is made as a page makes it, with the login's rights.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "far_end.h"
#include "lum/serial/controller.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/web/serial/controller.h"
#include "lum/web/uptime_text.h"
#include "web_page.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

// The three arrays run in parallel: index i is the port number that follows "chan" in a call, and
// SetUp() adds the ports in this order. An entry moved in one array has to move in the other two,
// or a test would send bytes into the far end of another port's line.
char const* const names[] = {"S0", "S1", "S2"};
char const* const devices[] = {"/dev/ttyAM0", "/dev/ttyS1", "/dev/ttyS0"};
char const* const far_ends[] = {"/dev/sim/ttyAM0", "/dev/sim/ttyS1", "/dev/sim/ttyS0"};
// The phone book row of the first test expects this number as the text "15", so the two change
// together.
constexpr int book_entries = 15;

// A test runs in three steps: SetUp() builds the controller and stores the settings, the test may
// then replace a stored record, and start() sets everything going. Only after that do get() and
// set() make calls.
class SerialPages : public testing::Test, public controller_rig {
protected:
    // The script runs only when the first far end is missing, so lines left by an earlier suite
    // are used again. Only S0's far end is looked at; the other two are taken to exist along with
    // it.
    static void SetUpTestSuite() {
        if (::access(far_ends[0], F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    // Ports come first, then the handlers that refer to them by name, then the stored records.
    // Nothing is started here, so that a test can still change a record.
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        for (int i = 0; i < 3; ++i)
            c->add_port(names[i], devices[i]);
        // S0 gets no modem handler. That is why its "modem" items answer -16, and why its summary
        // is empty once function 2 is configured.
        for (int f : {function_raw, function_dnp3, function_telnet, function_modbus})
            c->initialise_function("S0", f);
        for (int f : {function_raw, function_modem})
            c->initialise_function("S1", f);
        // With the raw handlers alone, S2 answers -16 for telnet and Modbus items. No record is
        // stored for it either, and its running function reads "0".
        c->initialise_function("S2", function_raw);
        page = std::make_unique<lum::web::serial::controller>(*c);
        // S0: raw TCP, listening on 4001 and connecting to 127.0.0.5:4001
        store.set("ss-port-config-S0", "f=1");
        store.set("serser-raw-net-S0", "s=1;d=2;m=4001;c=127.0.0.5;f=4001;t=30");
        // Only the rate is given a value that the tests read back; the "8N1" in the expected "9600
        // 8N1" comes from defaults.
        store.set("async-port-S0", "e=1;b=9600");
        store.set("ss-port-config-S1", "f=2");
        store.set("ss-modem-em-net-S1", "d=0;n=1;c=127.0.0.5;f=4001");
    }
    void TearDown() override {
        // The page was built on *c, so it goes before the rig's own tear-down gets to the
        // controller.
        page.reset();
        tear_down();
    }
    // Called by each test itself, after its last change to the store.
    void start() {
        // The cast is unchecked. It holds only because SetUp() registered function_modem, number
        // 2, on port 1; without that handler the call would go through a wrong or null pointer.
        static_cast<modem::net_pipe*>(c->get_network_handler(1, 2))
            ->initialise_phone_book(book_entries);
        start_controller();
    }
    // Each call gets a web_page of its own, so no request state passes from one call to the next.
    // The page turns the words into argc and argv for the handler and gives back the answer as
    // text, error codes included.
    std::string get(words w, login const& who = admin) {
        web_page p(who);
        return p.call([&](lum::web::request& r, int argc, char const** argv) {
            return page->control_get_handler(r, argc, argv);
        }, w);
    }
    // The same path as get(), but into the set handler. Success is the text "0"; a refusal, such
    // as "-1" or "Access denied", comes back in the same string and does not fail the test by
    // itself.
    std::string set(words w, login const& who = admin) {
        web_page p(who);
        return p.call([&](lum::web::request& r, int argc, char const** argv) {
            return page->control_set_handler(r, argc, argv);
        }, w);
    }

    std::unique_ptr<lum::web::serial::controller> page;
};

// One row of a scenario. An array of these is run from top to bottom against one controller, so a
// write row sets the stage for the reads below it.
struct call {
    // Holds __LINE__, so that a failure names the row and not just the loop that ran it.
    int line;
    bool get;
    words w;
    char const* answer;
};
// These names hide the system calls read and write for unqualified use further down in this
// namespace, so such a call needs its leading "::".
constexpr bool read = true;
constexpr bool write = false;

// The port numbers show how the text is converted. "x" has no digits and gives 0, hence S0.
// "4294967296" is 2 to the 32nd and would become port 0 if it were cut to 32 bits, but it answers
// -10. "-1" wraps to the largest unsigned long, which is no port either.
TEST_F(SerialPages, PortsFunctionsAndAnswers) {
    start();
    // Order matters in places: "rings" reads "2", is set to "5" and then reads "5". The phone book
    // entry 3 is likewise written before it is read.
    std::vector<call> const calls = {
        {__LINE__, read, {"count"}, "3"},
        {__LINE__, read, {"chan", "0", "name"}, "S0"},
        {__LINE__, read, {"chan", "2", "name"}, "S2"},
        {__LINE__, read, {"chan", "0", "func"}, "1"},
        {__LINE__, read, {"chan", "0", "curr-func"}, "1"},
        {__LINE__, read, {"chan", "1", "curr-func"}, "2"},
        {__LINE__, read, {"chan", "2", "curr-func"}, "0"},
        // no such port, for every item
        {__LINE__, read, {"chan", "5", "name"}, "-10"},
        {__LINE__, read, {"chan", "5", "serial", "port", "baud"}, "-10"},
        {__LINE__, write, {"chan", "5", "func", "1"}, "-10"},
        {__LINE__, write, {"chan", "5", "restart"}, "-10"},
        {__LINE__, read, {"chan", "x", "name"}, "S0"},   // as strtoul reads it
        {__LINE__, read, {"chan", "4294967296", "name"}, "-10"},
        {__LINE__, read, {"chan", "-1", "name"}, "-10"},
        // words not known
        {__LINE__, read, {"port", "0"}, "-50"},
        {__LINE__, write, {"count"}, "-50"},
        {__LINE__, read, {"chan", "0", "colour"}, "-50"},
        {__LINE__, write, {"chan", "0", "curr-func", "4"}, "-50"},
        {__LINE__, read, {"chan", "0", "net", "data", "speed"}, "-14"},
        {__LINE__, read, {"chan", "0", "filter", "dnp3", "address"}, "-20"},
        {__LINE__, read, {"chan", "0", "net", "ppp", "address"}, "-20"},
        {__LINE__, read, {"chan", "0", "serial", "ppp"}, "-20"},
        // handlers and filters not registered on the port
        {__LINE__, read, {"chan", "0", "serial", "modem", "rings"}, "-16"},
        {__LINE__, read, {"chan", "0", "net", "modem", "dial-mode"}, "-16"},
        {__LINE__, read, {"chan", "2", "net", "telnet", "listen-port"}, "-16"},
        {__LINE__, read, {"chan", "2", "filter", "modbus", "retries"}, "-16"},
        {__LINE__, write, {"chan", "2", "filter", "modbus", "retries", "1"}, "-16"},
        {__LINE__, read, {"chan", "0", "serial", "raw"}, "-25"},
        {__LINE__, write, {"chan", "0", "serial", "raw"}, "-25"},
        // the families through the page
        {__LINE__, read, {"chan", "0", "serial", "port", "baud"}, "9600"},
        {__LINE__, read, {"chan", "0", "serial", "port", "summary"}, "9600 8N1"},
        {__LINE__, read, {"chan", "0", "net", "raw", "connect-addr"}, "127.0.0.5"},
        {__LINE__, read, {"chan", "0", "net", "telnet", "listen-port"}, "7001"},
        {__LINE__, read, {"chan", "0", "net", "modbus", "listen-port"}, "502"},
        {__LINE__, read, {"chan", "0", "net", "dnp3", "listen-port"}, "20000"},
        {__LINE__, read, {"chan", "0", "filter", "modbus", "retries"}, "2"},
        {__LINE__, read, {"chan", "1", "net", "modem", "listen-port"}, "6002"},
        {__LINE__, read, {"chan", "1", "serial", "modem", "rings"}, "2"},
        {__LINE__, write, {"chan", "1", "serial", "modem", "rings", "5"}, "0"},
        {__LINE__, read, {"chan", "1", "serial", "modem", "rings"}, "5"},
        {__LINE__, read, {"chan", "1", "serial", "modem", "echo"}, "-100"},
        {__LINE__, write, {"chan", "0", "filter", "basic-framer", "match-char", "0", " 0d"}, "0"},
        {__LINE__, read, {"chan", "0", "filter", "basic-framer", "match-char", "0"}, "0d"},
        {__LINE__, read, {"chan", "0", "filter", "basic-framer", "match-char", "2"}, "-1"},
        // the shared phone book
        {__LINE__, read, {"chan", "1", "net", "modem", "pb", "count"}, "15"},
        {__LINE__, write, {"chan", "1", "net", "modem", "pb", "str", "3", "777"}, "0"},
        {__LINE__, read, {"chan", "1", "net", "modem", "pb", "str", "3"}, "777"},
        {__LINE__, read, {"chan", "1", "net", "modem", "pb", "next-free"}, "0"},
        // short word lists
        {__LINE__, read, {}, "-122"},
        {__LINE__, write, {}, "-122"},
        {__LINE__, read, {"chan"}, "-122"},
        {__LINE__, read, {"chan", "0"}, "-122"},
        {__LINE__, write, {"chan", "0"}, "-122"},
        {__LINE__, write, {"chan", "0", "func"}, "-122"},
        {__LINE__, read, {"chan", "0", "serial"}, "-122"},
        {__LINE__, read, {"chan", "0", "serial", "port"}, "-122"},
        {__LINE__, read, {"chan", "0", "serial", "port", "counter"}, "-122"},
        {__LINE__, write, {"chan", "0", "serial", "port", "baud"}, "-122"},
        {__LINE__, read, {"chan", "0", "net"}, "-122"},
        {__LINE__, read, {"chan", "0", "net", "data"}, "-122"},
        {__LINE__, read, {"chan", "0", "net", "raw"}, "-122"},
        {__LINE__, write, {"chan", "0", "net", "raw", "keepalive"}, "-122"},
        {__LINE__, read, {"chan", "0", "filter"}, "-122"},
        {__LINE__, read, {"chan", "0", "filter", "basic-framer"}, "-122"},
        {__LINE__, read, {"chan", "1", "net", "modem", "pb"}, "-122"},
    };
    // EXPECT lets the remaining rows run after a mismatch. A write that fails can therefore make
    // later reads fail too, and the first reported line is the one to look at.
    for (auto const& k : calls)
        EXPECT_EQ(k.get ? get(k.w) : set(k.w), k.answer) << "call at line " << k.line;
}

// The summary follows the configured function, set but not yet saved; a
// function whose handler the port lacks answers the empty text.
TEST_F(SerialPages, SummaryOfEachFunction) {
    // S0 begins as raw TCP in both directions, from the record stored in SetUp(), and the rows
    // change it from there.
    start();
    // Each summary depends on the writes above it. Setting net-type to 2, for instance, turns
    // Accept and Connect into Receive and Send. Function 9 and dial mode 7 are both accepted with
    // "0"; the summary then has nothing to show for them, while "curr-func" still reads "1"
    // because nothing has been saved.
    std::vector<call> const calls = {
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Accept: 4001, Connect: 127.0.0.5:4001"},
        {__LINE__, write, {"chan", "0", "net", "raw", "net-dir", "1"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Accept: 4001"},
        {__LINE__, write, {"chan", "0", "net", "raw", "net-dir", "0"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Connect: 127.0.0.5:4001"},
        {__LINE__, write, {"chan", "0", "net", "raw", "net-type", "2"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Receive: 4001, Send: 127.0.0.5:4001"},
        {__LINE__, write, {"chan", "0", "net", "raw", "reply-to-last-source", "1"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"},
         "Receive: 4001, Reply to last source, Default: 127.0.0.5:4001"},
        {__LINE__, write, {"chan", "0", "func", "3"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "TCP Listen: Accept: 20000"},
        {__LINE__, write, {"chan", "0", "net", "dnp3", "station-type", "1"}, "0"},
        {__LINE__, write, {"chan", "0", "net", "dnp3", "master-addr", "127.0.0.9"}, "0"},
        {__LINE__, write, {"chan", "0", "net", "dnp3", "master-port", "20001"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"},
         "TCP Outstation: Accept: 20000, Master: 127.0.0.9:20001"},
        {__LINE__, write, {"chan", "0", "net", "dnp3", "station-type", "2"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"},
         "UDP: Accept: 20000, Master: 127.0.0.9:20001"},
        {__LINE__, write, {"chan", "0", "func", "4"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Accept: 7001"},
        {__LINE__, write, {"chan", "0", "func", "5"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, "Accept: 502"},
        // no modem network side registered on S0, no function 9 at all
        {__LINE__, write, {"chan", "0", "func", "2"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, ""},
        {__LINE__, write, {"chan", "0", "func", "9"}, "0"},
        {__LINE__, read, {"chan", "0", "net", "summary"}, ""},
        {__LINE__, read, {"chan", "0", "curr-func"}, "1"},
        {__LINE__, read, {"chan", "1", "net", "summary"}, "Accept: 6002, Dial: 127.0.0.5:4001"},
        {__LINE__, write, {"chan", "1", "net", "modem", "dial-mode", "1"}, "0"},
        {__LINE__, read, {"chan", "1", "net", "summary"}, "Accept: 6002, Dial: From string"},
        {__LINE__, write, {"chan", "1", "net", "modem", "can-listen", "0"}, "0"},
        {__LINE__, write, {"chan", "1", "net", "modem", "dial-mode", "2"}, "0"},
        {__LINE__, read, {"chan", "1", "net", "summary"}, "Dial: From phone book"},
        {__LINE__, write, {"chan", "1", "net", "modem", "dial-mode", "7"}, "0"},
        {__LINE__, read, {"chan", "1", "net", "summary"}, "Dial: "},
        {__LINE__, read, {"chan", "2", "net", "summary"}, ""},
    };
    for (auto const& k : calls)
        EXPECT_EQ(k.get ? get(k.w) : set(k.w), k.answer) << "call at line " << k.line;
}

// 90061 is 86400 + 3600 + 60 + 1, so one day and 01:01:01. 200000 leaves 27200 after two days,
// which is 7 hours, 33 minutes and 20 seconds. One day is written "day", more are written "days",
// and below 86400 seconds no day part appears.
TEST(SerialPageUptime, Texts) {
    struct row {
        // The last row's text holds where unsigned long has 64 bits; with 32 bits ~0ul would be a
        // much smaller number of days.
        unsigned long seconds;
        char const* text;
    } const rows[] = {
        {0, "00:00:00"},
        {3725, "01:02:05"},
        {86399, "23:59:59"},
        {90061, "1 day 01:01:01"},
        {200000, "2 days 07:33:20"},
        {~0ul, "213503982334601 days 07:00:15"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(lum::web::uptime_text(r.seconds), r.text) << r.seconds;
}

TEST_F(SerialPages, ConnectionStateOfAClient) {
    // Listening only, so the port makes no connection of its own and the state stays "0" until the
    // test's client arrives. It has to be stored before start().
    store.set("serser-raw-net-S0", "s=1;d=1;m=4001");
    start();
    // Without a connection the address and the uptime are empty texts, not error codes.
    EXPECT_EQ(get({"chan", "0", "net", "data", "state"}), "0");
    EXPECT_EQ(get({"chan", "0", "net", "data", "remote-addr"}), "");
    EXPECT_EQ(get({"chan", "0", "net", "data", "uptime"}), "");
    int const client = keep(tcp_client(4001));
    ASSERT_GE(client, 0);
    // The kernel completes the client's connect before the service has accepted it, so the state
    // needs a moment to change.
    ASSERT_TRUE(lum::test::eventually([&] { return get({"chan", "0", "net", "data", "state"}) == "2"; }));
    // The client's own port is picked by the system. Its local address is what the service sees as
    // the remote one, so the expected text is built from it.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(get({"chan", "0", "net", "data", "remote-addr"}),
              "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    // The uptime follows the rig's clock, which the test moves by hand, so it is exactly zero
    // until the advance below.
    EXPECT_EQ(get({"chan", "0", "net", "data", "uptime"}), "00:00:00");
    // The clock takes milliseconds: 90061 seconds times 1000, shown afterwards as "1 day
    // 01:01:01".
    clock.advance(90061 * 1000ull);
    EXPECT_EQ(get({"chan", "0", "net", "data", "uptime"}), "1 day 01:01:01");
    // bytes from the far end, counted once the page asks for a refresh
    far_end line(far_ends[0]);
    line.send("hello");
    // Once the client holds all five bytes, the service must have read them from the line, so the
    // counter asked for below can be compared with exactly "5".
    EXPECT_EQ(read_until(client, 5), "hello");
    EXPECT_EQ(set({"chan", "0", "serial", "port-state"}), "0");
    EXPECT_EQ(get({"chan", "0", "serial", "port", "counter", "rx-bytes"}), "5");
    EXPECT_EQ(get({"chan", "0", "serial", "port", "running"}), "1");
}

// A guest, and a change that did not come from the login's own page, get
// "Access denied" for every set, and nothing changes.
TEST_F(SerialPages, SetsNeedTheWriteRightAndTheLoginsPage) {
    start();
    // "bogus" shows that rights are checked before words are looked up: it gets "Access denied",
    // not the -50 an admin would see. Only the empty list is answered earlier, with -122.
    std::vector<words> const sets = {
        {"chan", "0", "func", "4"},
        {"chan", "0", "restart"},
        {"chan", "0", "serial", "port", "baud", "38400"},
        {"chan", "0", "serial", "port-state"},
        {"chan", "1", "serial", "modem", "rings", "5"},
        {"chan", "0", "net", "raw", "listen-port", "4002"},
        {"chan", "0", "filter", "basic-framer", "timeout", "50"},
        {"chan", "1", "net", "modem", "pb", "str", "0", "666"},
        {"chan", "1", "net", "modem", "pb", "delete", "0"},
        {"bogus"},
        {},
    };
    // Both logins try all eleven lists. The reads that follow show that the values are still those
    // from SetUp() or the defaults, and also that a guest may read.
    for (login const& who : {guest, forged})
        for (auto const& w : sets)
            EXPECT_EQ(set(w, who), w.empty() ? "-122" : "Access denied")
                << who.rights << " " << (w.empty() ? "" : w[0]) << " " << w.size();
    EXPECT_EQ(get({"chan", "0", "func"}, guest), "1");
    EXPECT_EQ(get({"chan", "0", "serial", "port", "baud"}, guest), "9600");
    EXPECT_EQ(get({"chan", "0", "net", "raw", "listen-port"}, guest), "4001");
    EXPECT_EQ(get({"chan", "1", "serial", "modem", "rings"}, guest), "2");
    EXPECT_EQ(get({"chan", "1", "net", "modem", "pb", "str", "0"}, guest), "");
    // With no rights at all, reads are refused as well.
    EXPECT_EQ(get({"chan", "0", "name"}, login{"---", true}), "Access denied");
    EXPECT_EQ(get({"count"}, login{"---", true}), "Access denied");
}

// "func" and the line parameters change nothing on the line until the
// save; then the port runs the new function, at the new rate.
TEST_F(SerialPages, ChangesTakeEffectAtTheSave) {
    // With only a listener, the line is opened for the client below and not for an outgoing
    // connection.
    store.set("serser-raw-net-S0", "s=1;d=1;m=4001");
    start();
    keep(tcp_client(4001));   // the port is open while a client is connected
    // The wait is needed because stty can only show the port's settings once the service has
    // opened the line, which happens some time after the client connects.
    ASSERT_TRUE(lum::test::eventually([&] { return get({"chan", "0", "serial", "port", "running"}) == "1"; }));
    EXPECT_TRUE(has_setting(stty(devices[0]), "speed 9600 baud"));
    EXPECT_EQ(set({"chan", "0", "serial", "port", "baud", "38400"}), "0");
    // A refused value leaves the pending one alone: after -1 for 12345, the save still writes
    // 38400.
    EXPECT_EQ(set({"chan", "0", "serial", "port", "baud", "12345"}), "-1");
    EXPECT_EQ(set({"chan", "0", "serial", "port", "bits", "9"}), "-1");
    EXPECT_TRUE(has_setting(stty(devices[0]), "speed 9600 baud"));
    // The save does two things the next lines check without waiting: it sets the open line to the
    // new rate and it writes the record to the store.
    c->finalise();
    EXPECT_TRUE(has_setting(stty(devices[0]), "speed 38400 baud"));
    // The semicolon in the search text marks the end of the number, so a longer number starting
    // with 38400 would not match.
    EXPECT_NE(store.get("async-port-S0").find("b=38400;"), std::string::npos);

    EXPECT_EQ(set({"chan", "0", "func", "4"}), "0");
    // "func" reads the configured function and "curr-func" the running one; between a set and the
    // save they differ.
    EXPECT_EQ(get({"chan", "0", "func"}), "4");
    EXPECT_EQ(get({"chan", "0", "curr-func"}), "1");
    // 7001 is the telnet function's default port. It must not be listening yet, or the check after
    // the save would prove nothing.
    EXPECT_FALSE(ss_lists("-ltn", 7001));
    c->finalise();
    first_events();   // the stubs start at their first timer event
    EXPECT_EQ(get({"chan", "0", "curr-func"}), "4");
    EXPECT_TRUE(lum::test::eventually([&] { return ss_lists("-ltn", 7001); }));
    EXPECT_EQ(store.get("ss-port-config-S0"), "f=4");

    // a restart of the port at once: the listener comes back
    EXPECT_EQ(set({"chan", "0", "restart"}), "0");
    // As after the save, the restarted port needs a timer event before it listens again.
    first_events();
    EXPECT_TRUE(lum::test::eventually([&] { return ss_lists("-ltn", 7001); }));
    // A real connection shows that the listener can be used and is not merely listed.
    int const client = keep(tcp_client(7001));
    EXPECT_GE(client, 0);
}

}  // namespace
