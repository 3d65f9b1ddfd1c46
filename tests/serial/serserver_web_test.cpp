// "serialGet" and "serialSet": the answers for each item and refusal, the
// changed mark, "finalise", and a test page fetched with curl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lum/serserver/config.h"
#include "lum/web/serserver.h"
#include "serserver_rig.h"
#include "web/server/pages.h"

namespace {

using namespace serservertest;
namespace ss = lum::serserver;
using words = std::vector<char const*>;

// These go to web.set as its first argument; a reader is refused with "access denied" even for
// "finalise", while gets take no such argument.
constexpr bool writer = true;
constexpr bool reader = false;

// A configuration with two idle ports and the web functions on top of it. Both tables that set
// items build a new rig for each row, so a value or a changed mark can't leak from one row into
// the next. The member c must stay declared before web, because web is constructed from it and has
// to be destroyed first.
struct rig {
    rig() : c(fresh_base().c_str(), 3, 5000, true), web(c) {
        c.set_timing(quick());
        c.add_serial_port("S0", "/dev/ttyS0", 50);
        c.add_serial_port("S1", "/dev/ttyS1", 50);
    }
    std::string get(words w) { return web.get(static_cast<int>(w.size()), w.data()); }
    std::string set(words w, bool may = writer) {
        return web.set(may, static_cast<int>(w.size()), w.data());
    }
    // There is no null check: index 0 exists because the constructor adds S0 first.
    ss::server& s0() { return *c.get_params(0); }
    ss::config c;
    lum::web::serserver web;
};

// The answers separate what is missing from what is wrong. With two ports the indexes are 0 and 1,
// so "2", "-1" and "x" all give -3, and an unknown item gives -5. A get without an index gives -2,
// whereas a set that lacks its value gives -4, with or without the index. No refusal may leave the
// changed mark on S0.
TEST(SerialWeb, Refusals) {
    struct row {
        int line;
        bool set;
        words w;
        bool may;
        std::string answer;
    } const rows[] = {
        {__LINE__, false, {}, writer, "-1"},
        {__LINE__, false, {"name"}, writer, "-2"},
        {__LINE__, false, {"name", "2"}, writer, "-3"},
        {__LINE__, false, {"name", "-1"}, writer, "-3"},
        {__LINE__, false, {"name", "x"}, writer, "-3"},
        {__LINE__, false, {"colour", "0"}, writer, "-5"},
        {__LINE__, true, {}, writer, "-1"},
        {__LINE__, true, {"bits", "0", "7"}, reader, "access denied"},
        {__LINE__, true, {"finalise"}, reader, "access denied"},
        {__LINE__, true, {"bits"}, writer, "-4"},
        {__LINE__, true, {"bits", "2", "7"}, writer, "-3"},
        {__LINE__, true, {"bits", "0"}, writer, "-4"},
        {__LINE__, true, {"colour", "0", "1"}, writer, "-5"},
    };
    for (auto const& r : rows) {
        rig t;
        EXPECT_EQ(r.set ? t.set(r.w, r.may) : t.get(r.w), r.answer) << "row at line " << r.line;
        EXPECT_FALSE(t.s0().changed) << "row at line " << r.line;
    }
    // Without ports even index 0 is out of range, so the name gives -3 where the rig would answer
    // "S0".
    ss::config empty(fresh_base().c_str(), 3, 5000, true);
    lum::web::serserver none(empty);
    words count = {"count"}, name = {"name", "0"};
    EXPECT_EQ(none.get(1, count.data()), "0");
    EXPECT_EQ(none.get(2, name.data()), "-3");
}

// A set answers "0" whether or not the value was taken, so the rows check the value read back and
// the mark. An unusable value leaves the default: retry-time 5 still reads 30. Setting the default
// again, such as baud 19200, is accepted but is no change. Flags differ: accept-new takes 3 as 1,
// while is-listen ignores 7.
TEST(SerialWeb, SetsChangeOnlyInRangeAndMarkRealChanges) {
    struct row {
        int line;
        char const* item;
        char const* value;
        char const* read_back;  // the get of the same item after
        bool changed;
    } const rows[] = {
        {__LINE__, "enabled", "1", "1", true},
        {__LINE__, "enabled", "0", "0", false},
        {__LINE__, "enabled", "2", "0", false},
        {__LINE__, "is-listen", "1", "1", true},
        {__LINE__, "is-listen", "7", "0", false},
        {__LINE__, "cfg-addr", "10.1.2.3", "10.1.2.3", true},
        {__LINE__, "cfg-addr", "10.1.2", "0.0.0.0", false},
        {__LINE__, "cfg-port", "4001", "4001", true},
        {__LINE__, "cfg-port", "0", "0", false},
        {__LINE__, "cfg-port", "65536", "0", false},
        {__LINE__, "retry-time", "5", "30", false},
        {__LINE__, "retry-time", "10", "10", true},
        {__LINE__, "retry-time", "30", "30", false},
        {__LINE__, "accept-new", "3", "1", true},
        {__LINE__, "baud", "9600", "9600", true},
        {__LINE__, "baud", "12000", "19200", false},
        {__LINE__, "baud", "19200", "19200", false},
        {__LINE__, "bits", "8", "8", false},
        {__LINE__, "bits", "5", "5", true},
        {__LINE__, "bits", "9", "8", false},
        {__LINE__, "stop", "2", "2", true},
        {__LINE__, "stop", "3", "1", false},
        {__LINE__, "parity", "2", "2", true},
        {__LINE__, "parity", "3", "0", false},
        {__LINE__, "flow", "3", "3", true},
        {__LINE__, "flow", "4", "0", false},
        {__LINE__, "flow", "-1", "0", false},
    };
    for (auto const& r : rows) {
        rig t;
        EXPECT_EQ(t.set({r.item, "0", r.value}), "0") << "row at line " << r.line;
        EXPECT_EQ(t.get({r.item, "0"}), r.read_back) << "row at line " << r.line;
        EXPECT_EQ(t.s0().changed, r.changed) << "row at line " << r.line;
    }
    // a port on a server without an address makes it 0.0.0.0
    rig t;
    EXPECT_FALSE(t.s0().address.is_valid());
    EXPECT_EQ(t.set({"cfg-port", "0", "4001"}), "0");
    EXPECT_TRUE(t.s0().address.is_valid());
    EXPECT_EQ(t.get({"cfg-addr", "0"}), "0.0.0.0");
}

TEST(SerialWeb, GetsOfAServerAndItsSession) {
    make_lines();
    rig t;
    EXPECT_EQ(t.get({"count"}), "2");
    EXPECT_EQ(t.get({"errored"}), "0");
    EXPECT_EQ(t.get({"name", "1"}), "S1");
    struct row {
        char const* item;
        char const* answer;
    } const idle[] = {
        {"enabled", "0"}, {"is-listen", "0"}, {"cfg-addr", "0.0.0.0"}, {"cfg-port", "0"},
        {"connect-addr", ""}, {"uptime", ""}, {"retry-time", "30"}, {"accept-new", "0"},
        {"baud", "19200"}, {"bits", "8"}, {"stop", "1"}, {"parity", "0"}, {"flow", "0"},
        {"run", "0"}, {"state", "0"}, {"retries", "0"}, {"restarts", "0"},
        {"tcp-bytes", "0"}, {"term-bytes", "0"},
    };
    for (auto const& r : idle)
        EXPECT_EQ(t.get({r.item, "0"}), r.answer) << r.item;

    // a session, on a clock of the test's
    unsigned long now = 1000;
    // Copies the quick timing and replaces just the uptime source. The lambda holds now by
    // reference, so the test moves the session's clock by assigning to it.
    ss::timing clocked = quick();
    clocked.uptime = [&] { return now; };
    t.c.set_timing(clocked);
    line_end line;
    unsigned short const port = lum::test::free_port();
    std::string const p = std::to_string(port);
    EXPECT_EQ(t.set({"is-listen", "0", "1"}), "0");
    EXPECT_EQ(t.set({"cfg-port", "0", p.c_str()}), "0");
    EXPECT_EQ(t.set({"enabled", "0", "1"}), "0");
    // The sets alone start nothing; the server runs from "finalise" on. Once enabled it counts as
    // errored, and the count returns to 0 when the session is up.
    EXPECT_EQ(t.get({"run", "0"}), "0");
    EXPECT_EQ(t.get({"errored"}), "1");
    EXPECT_EQ(t.set({"finalise"}), "0");
    EXPECT_EQ(t.get({"run", "0"}), "1");
    EXPECT_EQ(t.get({"state", "0"}), "3");
    // "finalise" has applied the three sets and cleared their mark.
    EXPECT_FALSE(t.s0().changed);
    socat peer(tcp_to(port, "127.0.0.4"));
    ASSERT_TRUE(eventually([&] { return session_up(t.s0()); }));
    EXPECT_EQ(t.get({"errored"}), "0");
    peer.send("hello");
    // Waiting for the bytes on the line first makes sure they have passed through before the
    // counter is read.
    EXPECT_EQ(line.receive(5), "hello");
    EXPECT_EQ(t.get({"tcp-bytes", "0"}), "5");
    // A prefix test, because the peer's own port number after the colon isn't known in advance.
    EXPECT_EQ(t.get({"connect-addr", "0"}).rfind("127.0.0.4:", 0), 0u);
    // The day part appears from 86400 seconds on, with "day" or "days". For example, 200000 is 2
    // days (172800) plus 27200 seconds, which is 7 hours, 33 minutes and 20 seconds.
    struct age {
        unsigned long seconds;
        char const* shown;
    } const ages[] = {
        {0, "00:00:00"}, {3725, "01:02:05"}, {90061, "1 day 01:01:01"},
        {172805, "2 days 00:00:05"}, {200000, "2 days 07:33:20"},
    };
    for (auto const& a : ages) {
        // The session came up while now was 1000, so that is the zero point of its age.
        now = 1000 + a.seconds;
        EXPECT_EQ(t.get({"uptime", "0"}), a.shown);
    }
    // a change and "finalise" restart it: the session ends
    EXPECT_EQ(t.set({"baud", "0", "9600"}), "0");
    EXPECT_EQ(t.set({"finalise"}), "0");
    EXPECT_TRUE(peer.ended());
    EXPECT_EQ(t.get({"restarts", "0"}), "1");
    EXPECT_EQ(t.get({"run", "0"}), "1");
    EXPECT_STREQ(t.c.store().get("serserverS0ser")->get(), "b=9600;d=8;s=1;p=0;f=0;t=0;m=1");
    // The locals now, line and peer are destroyed before t, which was declared first, so the
    // service is stopped while they still exist.
    t.s0().get_service()->stop();
}

// The page calls both functions through the page library, as the
// product's serial pages would, with the rights of the login.
class SerialPage : public lum::web::test::pages {
protected:
    SerialPage() : c(fresh_base().c_str(), 3, 5000, true), web(c) {
        c.set_timing(quick());
        c.add_serial_port("S0", "/dev/ttyS0", 50);
        before_ = [this](lum::web::server& s) { web.insert(s); };
    }
    // With a form curl sends a POST, without one a GET. The permissions travel in a header and the
    // form carries the token to be compared, so each can be varied alone.
    std::string fetch_page(std::string const& perms, std::string const& form = "") {
        std::string args = "-H 'X-Test-Perms: " + perms + "' -H 'X-Test-Token: t0ken'";
        if (!form.empty())
            args += " --data '" + form + "'";
        return curl(args + " " + url("/serial.asp"));
    }
    ss::config c;
    lum::web::serserver web;
};

// The page reads bits after trying to set it, so each answer shows the effect of its own request.
// The permitted request must stay last: c lives through all five fetches, and bits would read 7 in
// any that followed.
TEST_F(SerialPage, ReadsForEveryoneChangesForWritersWithTheToken) {
    serve();
    page("serial.asp",
         "<% write(serialGet('name', '0')); %>|"
         "<% write(serialSet('bits', '0', '7')); %>|"
         "<% write(serialGet('bits', '0')); %>");
    EXPECT_EQ(fetch_page("r-x"), "S0|access denied|8");
    EXPECT_EQ(fetch_page("rwx"), "S0|access denied|8");
    EXPECT_EQ(fetch_page("rwx", "csrf=other"), "S0|access denied|8");
    EXPECT_EQ(fetch_page("r-x", "csrf=t0ken"), "S0|access denied|8");
    EXPECT_EQ(fetch_page("rwx", "csrf=t0ken"), "S0|0|7");
    EXPECT_TRUE(c.get_params(0)->changed);
}

// The server's 19200 is not among the offered rates; it is added in its numeric place and
// selected, so the form can't silently show another rate.
TEST_F(SerialPage, TheBaudSelectorShowsTheServersRate) {
    serve();
    page("serial.asp", "<% write(serialGet('baud-selector', '0', 'rate', '9600', '38400')); %>");
    EXPECT_EQ(fetch_page("r-x"),
              "<select name=rate size=1><option value=\"9600\">9600"
              "<option value=\"19200\" selected>19200<option value=\"38400\">38400</select>");
}

}  // namespace
