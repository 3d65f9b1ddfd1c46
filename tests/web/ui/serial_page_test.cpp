// The "serial" page group called as a page calls it: the ports, their
// lines as of the last snapshot, the PPP endpoint and its dial-on-demand
// link, each a table of calls with their answers; what a step changed is
// read back by the steps after it and, where the page cannot see it, in
// the managers themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "daemon/own_service.h"
#include "lum/platform/tty_sim.h"
#include "lum/serial/controller.h"
#include "qv/zel/arena.h"
#include "qv/zel/diald/manager.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/web/serial_page.h"
#include "qvhw/modems.h"
#include "qvhw/serial.h"
#include "web/ui/page_steps.h"

namespace {

using lum::test::page_get;
using lum::test::page_set;
using lum::test::with_own_service;
namespace web = qv::zel::web;

// Fixes the group name and the page's two handlers, so a step in the tables holds just the words
// after "serial". The handlers are called directly, without the dispatch that zelGet does; the
// last test of the file covers that route.
void run(qv::zel::arena& a, std::vector<lum::test::page_step> const& steps) {
    lum::test::run_steps(a, "serial", web::serial_get_handler, web::serial_set_handler, steps);
}

// Options for a unit other than the default one: a name x makes the service take its factory data
// from /etc/sim/boards/x.
lum::test::own_service_options board(char const* name) {
    lum::test::own_service_options o;
    o.factory_data = std::string("/etc/sim/boards/") + name;
    return o;
}

// The answer is compared as one string, so the order counts as much as the labels, and it is not
// numeric: 6 stands before 5. The two literals are joined with nothing between them, which is why
// the first must end in a comma. With a last argument of "0" the answer goes on with 101 and 102;
// with "1" it ends here.
constexpr char const* every_mode =
    "0:Disabled,1:Raw TCP Client/Server,2:Raw UDP,3:Modem Emulator,4:DNP3 IP-Serial Gateway,"
    "6:Modbus IP-Serial Gateway,5:Telnet (RFC2217) Server,103:PPP Server,104:PPP Dialout Client";

}  // namespace

// The default unit has one port, so port 0 answers and port 1 is already refused. The codes tell
// the failures apart: -100 for a port the unit lacks, -50 for an unknown item on a good port, -10
// for an item without its port, and -122 for other calls with too few words.
TEST(SerialPage, ThePortsOfTheDefaultUnit) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // "x" has to give -100 like "1" and "-1": were text without digits taken as port 0, it
        // would answer "dce". The two "colour" rows show the order of the checks, as port 4 gives
        // -100 and port 0 gives -50 for the same unknown item.
        run(a, {
            {__LINE__, page_get, {"has-serserver"}, "1"},
            {__LINE__, page_get, {"status"}, "0"},   // no function configured
            {__LINE__, page_get, {"enum", "0", "1"}, every_mode},
            {__LINE__, page_get, {"enum", "0", "0"},
             std::string(every_mode) + ",101:Circuit Switched Mode,102:Circuit Switched Mode"},
            {__LINE__, page_get, {"enum", "0"}, "-122"},
            {__LINE__, page_get, {"bytes", "0", "tx"}, "0"},
            {__LINE__, page_get, {"bytes", "0", "rx"}, "0"},
            {__LINE__, page_get, {"bytes", "0"}, "-122"},
            {__LINE__, page_get, {"type", "0"}, "dce"},
            {__LINE__, page_get, {"type", "1"}, "-100"},
            {__LINE__, page_get, {"type", "-1"}, "-100"},
            {__LINE__, page_get, {"type", "x"}, "-100"},
            {__LINE__, page_get, {"type"}, "-10"},
            {__LINE__, page_get, {"hw-fault", "0"}, "0"},
            {__LINE__, page_get, {"colour", "0"}, "-50"},
            {__LINE__, page_get, {"colour", "4"}, "-100"},   // the port first
            {__LINE__, page_get, {"colour"}, "-10"},
            {__LINE__, page_get, {}, "-122"},
            {__LINE__, page_set, {"colour", "0"}, "-50"},
            {__LINE__, page_set, {"colour", "4"}, "-100"},
            {__LINE__, page_set, {"type"}, "-10"},
            {__LINE__, page_set, {"has-serserver", "0"}, "-50"},   // a get item only
        });
        // The function is put straight into the controller's live configuration, with no save and
        // no second read_config. The status must follow it at the next call, so it is worked out
        // from the live settings when asked.
        a.serial.get_controller().get_port_config(0)->configured_function = lum::serial::function_raw;
        run(a, {{__LINE__, page_get, {"status"}, "1"}});
    });
}

// The lines are the line model's as of the page's last snapshot.
TEST(SerialPage, LineStatesAreThoseOfTheLastSnapshot) {
    // Two calls share the work: the set "line-state-snap" samples a port's inputs and the get
    // "line-state" reads the sample. A page that wants current lines has to snap first.
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // The simulated terminal is addressed by device name, so the name is taken from the unit
        // itself and the inputs set below are those of the port the page reads.
        std::string const device = a.unit->SerialPort(0)->DeviceName();
        namespace tty = lum::platform::tty::sim;
        // The first two flags are CTS and DSR; the other two stay false through the whole test.
        tty::set_inputs(device, {true, false, false, false});   // CTS only
        // An unknown line name such as "brk" answers "0", just like a line that is low, so a
        // caller cannot tell a misspelt name from an inactive line. A missing name is an error,
        // and a port the unit lacks is refused by the get and the snapshot alike.
        run(a, {
            {__LINE__, page_set, {"line-state-snap", "0"}, "0"},
            {__LINE__, page_get, {"line-state", "0", "cts"}, "1"},
            {__LINE__, page_get, {"line-state", "0", "dsr"}, "0"},
            {__LINE__, page_get, {"line-state", "0", "brk"}, "0"},   // not a line
            {__LINE__, page_get, {"line-state", "0"}, "-122"},
            {__LINE__, page_get, {"line-state", "1", "cts"}, "-100"},
            {__LINE__, page_set, {"line-state-snap", "1"}, "-100"},
        });
        // Both lines change together after the snapshot. CTS still reads 1 until the second snap,
        // then CTS reads 0 and DSR 1, which proves that the get does not sample the port itself.
        tty::set_inputs(device, {false, true, false, false});   // DSR only
        run(a, {
            {__LINE__, page_get, {"line-state", "0", "cts"}, "1"},   // not snapped yet
            {__LINE__, page_set, {"line-state-snap", "0"}, "0"},
            {__LINE__, page_get, {"line-state", "0", "cts"}, "0"},
            {__LINE__, page_get, {"line-state", "0", "dsr"}, "1"},
        });
    });
}

// The order matters: the driver file is changed before the service starts, the status is read
// before and after the self test, and the file is written back once the service's scenario has
// returned.
TEST(SerialPage, APortWithAHardwareFaultMakesTheStatusTwo) {
    // The extra board's driver no longer knows its second UART (the file
    // is put back afterwards: the device's other scenarios read it).
    constexpr char const* driver = "/etc/sim/proc/tty/driver/serial";
    // Keeps the whole text, byte for byte, for the write at the end.
    std::string saved;
    {
        // The inner block closes the reader before the same file is opened for writing.
        std::ifstream in(driver);
        saved.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string broken = saved;
    // The leading newline ties the match to the start of a line, so "1:" inside another entry is
    // not taken. When the entry is missing, the inner find gives npos, and a search from npos
    // gives npos again, so the one assertion below covers both a missing entry and a missing
    // "uart:".
    std::size_t const uart = broken.find("uart:", broken.find("\n1:"));
    // This leaves the test before anything has been written, so a failure here leaves the driver
    // file as it was. The message shows the text that was searched.
    ASSERT_NE(uart, std::string::npos) << saved;
    // Only the word up to the next space is exchanged: "uart:A rest" becomes "uart:unknown rest",
    // and the other fields and entries stay as they were.
    broken.replace(uart, broken.find(' ', uart) - uart, "uart:unknown");
    // The unnamed stream is closed at the end of this statement, so the changed text is in the
    // file before the service starts.
    std::ofstream(driver) << broken;
    // This board has three ports: 2 still answers with its type and 3 is refused.
    with_own_service(board("wendra-rev1"), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // The driver file is already broken here, yet port 1 shows no fault. The page reports the
        // result of the self test and does not look at the driver on each call.
        run(a, {
            {__LINE__, page_get, {"status"}, "0"},   // no self test yet
            {__LINE__, page_get, {"hw-fault", "1"}, "0"},
            {__LINE__, page_get, {"type", "2"}, "dte"},
            {__LINE__, page_get, {"type", "3"}, "-100"},
        });
        // The self test finds the fault. No port has a function, which alone would give status 0,
        // so the 2 that follows shows that a fault is reported even on an unconfigured unit. Port
        // 2 stays 0: the fault belongs to one port.
        s.post();
        run(a, {
            {__LINE__, page_get, {"status"}, "2"},
            {__LINE__, page_get, {"hw-fault", "1"}, "1"},   // S1 on ttyS1
            {__LINE__, page_get, {"hw-fault", "2"}, "0"},
        });
    });
    // Other scenarios on the device read this file, so it gets the saved text back.
    std::ofstream(driver) << saved;
}

// Codes for the endpoint calls: -13 for an endpoint that does not exist, -14 for an unknown or
// read-only item, -15 for a refused value, -122 for missing words. A set of "ppp" with nothing
// after it falls out of this scheme with -10.
TEST(SerialPage, ThePppEndpointsSettings) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        run(a, {
            {__LINE__, page_get, {"ppp", "has"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "local-addr"}, "10.100.101.1"},
            {__LINE__, page_get, {"ppp", "0", "remote-addr"}, "10.100.101.2"},
            {__LINE__, page_get, {"ppp", "0", "summary"}, "Local IP: 10.100.101.1, authentication: off"},
            {__LINE__, page_set, {"ppp", "0", "local-addr", "10.1.2.3"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "remote-addr", "10.1.2.4"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "local-addr", "gw.example.net"}, "-15"},
            {__LINE__, page_set, {"ppp", "0", "local-addr", "10.1.2"}, "-15"},
            {__LINE__, page_set, {"ppp", "0", "remote-addr", ""}, "-15"},
            {__LINE__, page_get, {"ppp", "0", "local-addr"}, "10.1.2.3"},
            {__LINE__, page_get, {"ppp", "0", "remote-addr"}, "10.1.2.4"},
            {__LINE__, page_set, {"ppp", "0", "specify-local-addr", "2"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "proxyarp", "1"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "auth-client", "0"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "debug", "x"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "auth-mode", "2"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "ppp-mode", "1"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "dcc-mode", "7"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "specify-local-addr"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "specify-remote-addr"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "proxyarp"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "auth-client"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "debug"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "auth-mode"}, "2"},
            {__LINE__, page_get, {"ppp", "0", "ppp-mode"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "dcc-mode"}, "7"},
            {__LINE__, page_get, {"ppp", "0", "summary"}, "Local IP: 10.1.2.3, authentication: on"},
            {__LINE__, page_set, {"ppp", "0", "username", "dial<in>"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "username"}, "dial&lt;in&gt;"},
            {__LINE__, page_set, {"ppp", "0", "username", "ann;p=x"}, "-15"},   // the record's next key
            {__LINE__, page_set, {"ppp", "0", "username", "ann lee"}, "-15"},   // two words to pppd
            {__LINE__, page_set, {"ppp", "0", "username", "ann\nname x"}, "-15"},
            {__LINE__, page_set, {"ppp", "0", "username", std::string(65, 'u').c_str()}, "-15"},
            {__LINE__, page_set, {"ppp", "0", "username", "ann"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "password", "se;cr et"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "password"}, ""},
            {__LINE__, page_set, {"ppp", "0", "password", ""}, "0"},   // keeps the stored one
            {__LINE__, page_set, {"ppp", "0", "password", "a\"b"}, "-15"},   // ends its quoted word
            {__LINE__, page_set, {"ppp", "0", "password", "a\rb"}, "-15"},
            {__LINE__, page_set, {"ppp", "0", "password", std::string(65, 'p').c_str()}, "-15"},
            {__LINE__, page_get, {"ppp", "7", "summary"}, "-13"},
            {__LINE__, page_set, {"ppp", "7", "debug", "1"}, "-13"},
            {__LINE__, page_get, {"ppp", "0", "colour"}, "-14"},
            {__LINE__, page_set, {"ppp", "0", "colour", "1"}, "-14"},
            {__LINE__, page_set, {"ppp", "0", "summary", "1"}, "-14"},   // read only
            {__LINE__, page_get, {"ppp", "0"}, "-122"},
            {__LINE__, page_get, {"ppp"}, "-122"},
            {__LINE__, page_set, {"ppp", "0", "debug"}, "-122"},
            {__LINE__, page_set, {"ppp", "0"}, "-122"},
            {__LINE__, page_set, {"ppp"}, "-10"},
        });
        // The page answers an empty text for the password, so the stored value can be seen only
        // here. It must still be "se;cr et" after the empty set and the three refused ones.
        auto const& d = a.serial.get_ppp_endpoint(0)->settings;
        EXPECT_EQ(d.user, "ann");
        EXPECT_EQ(d.password, "se;cr et");
        EXPECT_EQ(d.local.get_address_str(), "10.1.2.3");
        // The save writes what the page set, the password to the end of its record.
        s.write_config();
        // The record is split at semicolons and the password stands last, so it may hold one and
        // the user name may not. A user "ann;p=x" would write "u=ann;p=x;p=se;cr et", where the
        // name ends early and a false password follows.
        EXPECT_STREQ(a.config.get("serial-ppp-ep-userpass-0")->peek(), "u=ann;p=se;cr et");
    });
}

// The codes go one level deeper than for the endpoint: -20 for an unknown or read-only item and
// -21 for a refused value.
TEST(SerialPage, TheDialOnDemandLink) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // Held beside the page calls because the page shows minutes and the manager keeps seconds;
        // the checks after the table look at the manager's side.
        qv::zel::diald::manager& dial = a.serial.get_ppp_endpoint(0)->dial_manager();
        // "start", "stop" and "reset" take no value, while "mode" without one is -122. In these
        // steps can-start and can-stop are opposites: a start turns 1 and 0 into 0 and 1. A reset
        // follows the mode stored at that moment, so with mode 2 it leaves the link running and
        // with mode 1 stopped. The number list with a line feed is refused and the list set before
        // it stays.
        run(a, {
            {__LINE__, page_get, {"ppp", "0", "diald", "mode"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "time-redials-minute"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "diald", "backoff-time-redials-minute"}, "45"},
            {__LINE__, page_set, {"ppp", "0", "diald", "mode", "2"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "idle-minute", "7"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "max-attempts", "5"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "min-good-connect-time-minute", "3"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "dialing-timeout-second", "90"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "time-redials-minute", "3"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "backoff-time-redials-minute", "50"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "debug", "1"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "nums", "0123 456;789"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "nums", "1\n2"}, "-21"},
            {__LINE__, page_get, {"ppp", "0", "diald", "mode"}, "2"},
            {__LINE__, page_get, {"ppp", "0", "diald", "idle-minute"}, "7"},
            {__LINE__, page_get, {"ppp", "0", "diald", "max-attempts"}, "5"},
            {__LINE__, page_get, {"ppp", "0", "diald", "min-good-connect-time-minute"}, "3"},
            {__LINE__, page_get, {"ppp", "0", "diald", "dialing-timeout-second"}, "90"},
            {__LINE__, page_get, {"ppp", "0", "diald", "time-redials-minute"}, "3"},
            {__LINE__, page_get, {"ppp", "0", "diald", "backoff-time-redials-minute"}, "50"},
            {__LINE__, page_get, {"ppp", "0", "diald", "debug"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "diald", "nums"}, "0123 456;789"},
            {__LINE__, page_get, {"ppp", "0", "diald", "state"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "state-desc"}, "Offline"},
            {__LINE__, page_get, {"ppp", "0", "diald", "last-result"}, ""},
            {__LINE__, page_get, {"ppp", "0", "diald", "can-start"}, "1"},
            {__LINE__, page_get, {"ppp", "0", "diald", "can-stop"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "start"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "can-start"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "can-stop"}, "1"},
            {__LINE__, page_set, {"ppp", "0", "diald", "stop"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "can-stop"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "reset"}, "0"},   // mode 2 starts it
            {__LINE__, page_get, {"ppp", "0", "diald", "can-stop"}, "1"},
            {__LINE__, page_set, {"ppp", "0", "diald", "mode", "1"}, "0"},
            {__LINE__, page_set, {"ppp", "0", "diald", "reset"}, "0"},   // Manual stops it
            {__LINE__, page_get, {"ppp", "0", "diald", "can-stop"}, "0"},
            {__LINE__, page_get, {"ppp", "0", "diald", "colour"}, "-20"},
            {__LINE__, page_set, {"ppp", "0", "diald", "colour", "1"}, "-20"},
            {__LINE__, page_set, {"ppp", "0", "diald", "state", "1"}, "-20"},   // read only
            {__LINE__, page_get, {"ppp", "0", "diald"}, "-122"},
            {__LINE__, page_set, {"ppp", "0", "diald", "mode"}, "-122"},
        });
        // The page's minutes times 60: 3 gives 180 here and 50 gives 3000 below, and the gets
        // above turn them back into 3 and 50.
        EXPECT_EQ(dial.settings.redial_time, 180);
        EXPECT_EQ(dial.settings.backoff_redial_time, 3000);
        // The list is kept as typed, with its space and semicolon; this page call does not split
        // it.
        EXPECT_STREQ(dial.settings.nums.peek(), "0123 456;789");
    });
}

// The group answers through zelGet, not as an unknown one.
TEST(SerialPage, ZelGetReachesTheGroup) {
    // The tables above call the group's handlers directly and would pass even if the group were
    // not registered. This test goes through the web service's own entry point.
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        lum::test::page_call page;
        // The handler is a member of the web service, so a lambda gives page.call the plain
        // request, count and words it expects. The service is captured by reference and outlives
        // the call.
        auto zel_get = [&s](lum::web::request& r, int argc, char const** argv) {
            return s.get_web().zel_get_handler(r, argc, argv);
        };
        // The group name is the first word here, because zelGet picks the group by it.
        EXPECT_EQ(page.call(zel_get, {"serial", "type", "0"}), "dce");
        // The longest path of the group, to check that all words after the group name arrive in
        // order.
        EXPECT_EQ(page.call(zel_get, {"serial", "ppp", "0", "diald", "state-desc"}), "Offline");
    });
}
