// The "services" page group called as the pages call it, through the
// group table: one table of calls and answers per service, the state after
// each read back by the calls that follow or from the supervisor; the
// files of the routing daemons checked by FRR's own ripd, the one-off
// tests with pollers the test answers for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "network/tester_support.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/web/groups.h"
#include "qv/zel/web/service.h"
#include "qv/zel/web/services_page.h"
#include "qv/zel/web/vrrp_page.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/page_call.h"

namespace {

using lum::test::with_own_service;
namespace web = qv::zel::web;
namespace ct = qv::zel::ConnectionTester;

// One row of a table: a call and the exact text it must answer. Rows run in order against one
// service, so a row may rely on what earlier ones set.
struct step {
    // Filled with __LINE__ in the table, so that a failure names the row and not the loop that
    // runs it.
    int line;
    // Chooses the group's get or set handler; the rows fill it with the two constants below.
    bool get;
    // The pointers are not owned. A row may pass c_str() of a temporary, because the temporary
    // lives until the run call that contains the table has ended.
    std::vector<char const*> args;   // after "services"
    // Answers are text, error codes included: -122 is compared as "-122".
    std::string answer;
};
// Names for the second column, so that a row reads as "get" or "set" rather than true or false.
constexpr bool get = true;
constexpr bool set = false;

// Makes one call through the group table and returns the answer's text. The words are taken by
// value because the group name is put in front of them. It calls the group's handler itself and
// not zel_set_handler, so the refusal of a guest's set is tested with the latter. The default
// rights allow everything.
std::string call(qv::zel::service& s, bool getting, std::vector<char const*> args,
                 char const* rights = "rwx") {
    // A new request for each call, so nothing but the service's own state carries over from one
    // step to the next.
    lum::test::page_call page(rights);
    args.insert(args.begin(), "services");
    // The result is used without a check, so a group table without "services" would stop the tests
    // here.
    auto const* group = web::find_page_group("services");
    return page.call([&](lum::web::request& r, int argc, char const** argv) {
        // Both handlers have the same signature, so the direction only selects which of the
        // group's two functions is called. They take the web service as well as the request, and
        // the lambda supplies it.
        return (getting ? group->get : group->set)(s.get_web(), r, argc, argv);
    }, args);
}

// A failed row does not stop the table. As later rows may depend on it, the first line reported is
// the one to look at; the others may be its consequences.
void run(qv::zel::service& s, std::vector<step> const& steps) {
    for (auto const& t : steps)
        EXPECT_EQ(call(s, t.get, t.args), t.answer) << "step at line " << t.line;
}

// Copies the bytes unchanged, so carriage returns can be compared. A missing file gives an empty
// text, just like an empty file; use exists where the difference matters.
std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True for whatever stat can reach, whether file or directory. False also when stat fails for
// another reason than a missing path.
bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Turns a code that is a constant in the page's header into the text a step compares.
std::string code(int value) { return std::to_string(value); }

// Starts a service, reads its configuration and hands over the service with its manager of LAN
// services. The manager is a reference into the service's arena, so a scenario must not keep it
// after it returns.
template <typename Scenario>
void with_services(Scenario scenario) {
    with_own_service([&](qv::zel::service& s) {
        s.read_config();
        scenario(s, s.get_arena().lan_services);
    });
}

// Covers the choice of the service and who may change things. Missing words give -122, and a
// service name the group does not know gives -10.
TEST(ServicesPage, TheDispatchOnTheService) {
    with_services([](qv::zel::service& s, qv::zel::services::manager&) {
        // "dhcpd" without an item is counted as too few words, not as an unknown item. "DHCPD" is
        // unknown because the case must match too.
        run(s, {
            {__LINE__, get, {}, "-122"},
            {__LINE__, set, {}, "-122"},
            {__LINE__, get, {"dhcpd"}, "-122"},   // no item
            {__LINE__, get, {"dnsmasq", "enabled"}, "-10"},
            {__LINE__, set, {"dnsmasq", "enabled", "1"}, "-10"},
            {__LINE__, get, {"DHCPD", "enabled"}, "-10"},   // names are matched whole
        });
        // A guest reads and changes nothing.
        lum::test::page_call guest("r-x");
        // The group name is written out because this call does not go through the helper that adds
        // it.
        std::vector<char const*> args{"services", "dhcpd", "enabled", "1"};
        // A guest's set is turned away with a text, not with a number like the group's own errors.
        EXPECT_EQ(guest.call([&](lum::web::request& r, int argc, char const** argv) {
            return s.get_web().zel_set_handler(r, argc, argv);
        }, args), "Access denied");
        // The answer alone would not prove that nothing happened, so the setting itself is looked
        // at.
        EXPECT_FALSE(s.get_arena().lan_services.dhcpd.enabled);
        // The same rights are enough to read, and the page sees the unchanged value.
        EXPECT_EQ(call(s, get, {"dhcpd", "enabled"}, "r-x"), "0");
    });
}

// Settings are set and read through the page; the parts the page only reports are then put into
// the manager by hand, and at the end the saved record is compared.
TEST(ServicesPage, DhcpServerSettingsAndState) {
    with_services([](qv::zel::service& s, qv::zel::services::manager& lan) {
        auto& d = lan.dhcpd;
        // Numbers are read up to the first character that is not a digit, so "7x" is stored as 7.
        // A number too large for an int becomes the largest one: 99999999999 reads back as
        // 2147483647. An item without its value is -122 and an unknown one is -10, for gets and
        // sets alike.
        run(s, {
            {__LINE__, get, {"dhcpd", "enabled"}, "0"},
            {__LINE__, get, {"dhcpd", "start"}, "10.10.10.100"},   // the brand's defaults
            {__LINE__, get, {"dhcpd", "end"}, "10.10.10.200"},
            {__LINE__, get, {"dhcpd", "def-lease"}, "1440"},
            {__LINE__, get, {"dhcpd", "max-lease"}, "1440"},
            {__LINE__, get, {"dhcpd", "state"}, "0"},
            {__LINE__, set, {"dhcpd", "enabled", "1"}, "0"},
            {__LINE__, set, {"dhcpd", "start", "10.10.10.120"}, "0"},
            {__LINE__, set, {"dhcpd", "end", "10.10.10.130"}, "0"},
            {__LINE__, set, {"dhcpd", "def-lease", "60"}, "0"},
            {__LINE__, set, {"dhcpd", "max-lease", "7x"}, "0"},   // the leading digits
            {__LINE__, get, {"dhcpd", "enabled"}, "1"},
            {__LINE__, get, {"dhcpd", "start"}, "10.10.10.120"},
            {__LINE__, get, {"dhcpd", "end"}, "10.10.10.130"},
            {__LINE__, get, {"dhcpd", "def-lease"}, "60"},
            {__LINE__, get, {"dhcpd", "max-lease"}, "7"},
            {__LINE__, set, {"dhcpd", "max-lease", "99999999999"}, "0"},
            {__LINE__, get, {"dhcpd", "max-lease"}, "2147483647"},
            {__LINE__, get, {"dhcpd", "state"}, "1"},   // enabled, not validated yet
            {__LINE__, get, {"dhcpd", "config-valid"}, "0"},
            {__LINE__, get, {"dhcpd", "running"}, "0"},
            {__LINE__, get, {"dhcpd", "colour"}, "-10"},
            {__LINE__, set, {"dhcpd", "colour", "1"}, "-10"},
            {__LINE__, set, {"dhcpd", "enabled"}, "-122"},
            {__LINE__, set, {"dhcpd", "start"}, "-122"},
            {__LINE__, get, {"dhcpd", "leases"}, "-122"},
            {__LINE__, get, {"dhcpd", "static"}, "-122"},
        });
        // The state is one number made of three flags, asked in the order enabled, valid, running;
        // the first that is false decides. Enabled but not valid is 1 even with running true,
        // valid but not running is 2, and 3 needs all of them.
        struct row {
            bool enabled, valid, running;
            char const* state;
        } const rows[] = {
            {false, true, true, "0"},   // disabled, even while it runs
            {true, false, true, "1"},
            {true, true, false, "2"},
            {true, true, true, "3"},
        };
        // The flags are written straight into the manager, so combinations such as disabled but
        // still running can be tried without a real server.
        for (auto const& r : rows) {
            d.enabled = r.enabled;
            d.config_valid = r.valid;
            d.server_running = r.running;
            // On failure the three flags are printed as digits, for example 110 for enabled and
            // valid but not running.
            EXPECT_EQ(call(s, get, {"dhcpd", "state"}), r.state) << r.enabled << r.valid << r.running;
            // The two parts are also reported on their own, unaffected by the enabled flag.
            EXPECT_EQ(call(s, get, {"dhcpd", "config-valid"}), r.valid ? "1" : "0");
            EXPECT_EQ(call(s, get, {"dhcpd", "running"}), r.running ? "1" : "0");
        }
        // Checked before the call, so that the true afterwards is known to come from it. The page
        // call leaves a request in the manager, and the request is what is tested here.
        EXPECT_FALSE(d.restart_request);
        EXPECT_EQ(call(s, set, {"dhcpd", "restart"}), "0");
        EXPECT_TRUE(d.restart_request);
        // Saved as the record the supervisor reads at the next start.
        s.write_config();
        // The record has e=1 because the last row of the loop leaves the server enabled. The other
        // values are those of the table, with the maximum lease as the capped number and not as it
        // was typed.
        EXPECT_EQ(std::string(s.get_arena().config.get("dhcp-server")->peek()),
                  "e=1;s=10.10.10.120;n=10.10.10.130;d=60;m=2147483647");
    });
}

// An entry goes through add, the sets of its fields, and validate; only then does it count as
// valid. Rollback returns it to what was last saved, and saving drops an entry that is not in use.
TEST(ServicesPage, StaticLeases) {
    with_services([](qv::zel::service& s, qv::zel::services::manager&) {
        // The answer to a value that is rejected when it is set, as opposed to one that is stored
        // and found wrong by validate.
        std::string const refused = code(web::services_refused_value);
        // "add" answers an index and hands out an unused last entry again, so two adds both give
        // 0, and 1 comes only after entry 0 is filled. MACs are checked twice. Characters that
        // could leave the field are refused at the set and the old value stays; a short one like
        // "00:11:22" is stored, and validate then answers 2. Validate answers 1 for a bad address
        // and 0 for a good entry. A good MAC is padded and put in lower case: "3" becomes "03".
        run(s, {
            {__LINE__, get, {"dhcpd", "static", "size"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "add"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "add"}, "0"},   // the last one is not in use yet
            {__LINE__, set, {"dhcpd", "static", "label", "0", "Printer; <1st>\r\n"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "mac", "0", "00:1A:2b:3:4:5"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "ip", "0", "10.10.10.50"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "enabled", "0", "1"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "valid", "0"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "validate", "0"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "valid", "0"}, "1"},
            {__LINE__, get, {"dhcpd", "static", "label", "0"}, "Printer &lt;1st&gt;"},
            {__LINE__, get, {"dhcpd", "static", "mac", "0"}, "00:1a:2b:03:04:05"},   // made canonical
            {__LINE__, get, {"dhcpd", "static", "ip", "0"}, "10.10.10.50"},
            {__LINE__, get, {"dhcpd", "static", "enabled", "0"}, "1"},
            {__LINE__, get, {"dhcpd", "static", "valid-count"}, "1"},
            {__LINE__, get, {"dhcpd", "static", "add"}, "1"},
            {__LINE__, set, {"dhcpd", "static", "mac", "1", "00:11:22:33:44:55"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "ip", "1", "0.0.0.0"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "validate", "1"}, "1"},   // the address
            {__LINE__, set, {"dhcpd", "static", "ip", "1", "10.10.10.51"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "mac", "1", "00:11:22"}, "0"},   // kept until validate
            {__LINE__, set, {"dhcpd", "static", "validate", "1"}, "2"},   // the MAC
            {__LINE__, get, {"dhcpd", "static", "valid", "1"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "valid-count"}, "1"},
            {__LINE__, set, {"dhcpd", "static", "mac", "1", "00:11:22:33:44:56;}host x {"}, refused},
            {__LINE__, set, {"dhcpd", "static", "mac", "1", "00:11:22:33:44:56\n"}, refused},
            {__LINE__, get, {"dhcpd", "static", "mac", "1"}, "00:11:22"},   // unchanged
            {__LINE__, set, {"dhcpd", "static", "rollback", "1"}, "0"},   // never saved: empty again
            {__LINE__, get, {"dhcpd", "static", "mac", "1"}, ""},
            {__LINE__, get, {"dhcpd", "static", "ip", "1"}, "0.0.0.0"},
            {__LINE__, get, {"dhcpd", "static", "size"}, "2"},
            {__LINE__, get, {"dhcpd", "static", "label", "-1"}, "-10"},
            {__LINE__, get, {"dhcpd", "static", "label", "2"}, "-10"},
            {__LINE__, set, {"dhcpd", "static", "label", "2", "x"}, "-10"},
            {__LINE__, set, {"dhcpd", "static", "delete", "-1"}, "-10"},
            {__LINE__, get, {"dhcpd", "static", "colour", "0"}, "-12"},
            {__LINE__, set, {"dhcpd", "static", "colour", "0", "x"}, "-12"},
            {__LINE__, get, {"dhcpd", "static", "label"}, "-122"},
            {__LINE__, set, {"dhcpd", "static", "label", "0"}, "-122"},
            {__LINE__, set, {"dhcpd", "static", "validate"}, "-122"},
        });
        // Saved, changed, rolled back: the saved entry again.
        s.write_config();
        // The label came in as "Printer; <1st>" with a line end. The semicolon and the line end
        // are gone, since a semicolon separates the record's fields, while the angle brackets are
        // saved as they are and escaped only when a page reads them.
        EXPECT_EQ(std::string(s.get_arena().config.get("dhcp-server-lease-0")->peek()),
                  "v=1;e=1;l=Printer <1st>;m=00:1a:2b:03:04:05;i=10.10.10.50");
        // The save changed the indexes: entry 1 was empty after its rollback and is not there any
        // more. A label of 40 characters is cut to the limit, not refused. The rollback now has a
        // saved entry to return to, so both label and address come back. After a delete, index 0
        // still answers, as not valid.
        run(s, {
            {__LINE__, get, {"dhcpd", "static", "size"}, "1"},   // the unused one went
            {__LINE__, set, {"dhcpd", "static", "label", "0", std::string(40, 'a').c_str()}, "0"},
            {__LINE__, get, {"dhcpd", "static", "label", "0"}, std::string(web::lease_label_limit, 'a')},
            {__LINE__, set, {"dhcpd", "static", "ip", "0", "10.10.10.99"}, "0"},
            {__LINE__, set, {"dhcpd", "static", "rollback", "0"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "label", "0"}, "Printer &lt;1st&gt;"},
            {__LINE__, get, {"dhcpd", "static", "ip", "0"}, "10.10.10.50"},
            {__LINE__, set, {"dhcpd", "static", "delete", "0"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "valid", "0"}, "0"},
            {__LINE__, get, {"dhcpd", "static", "valid-count"}, "0"},
        });
    });
}

// The page gets table rows built from the server's lease file. The time zone is set first because
// the end time is compared as text and would otherwise depend on the machine.
TEST(ServicesPage, TheLeaseListIsTheServersFileAsRows) {
    with_services([](qv::zel::service& s, qv::zel::services::manager&) {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // The last word is the attribute text to put into each cell. Without a lease file the
        // answer is empty and not an error, so no lease file may be left over from an earlier
        // test.
        EXPECT_EQ(call(s, get, {"dhcpd", "leases", "class=\"c\""}), "") << "no file yet";
        // The stream is a temporary and is closed at the end of the statement, so the page reads a
        // complete file.
        std::ofstream("/etc/config/dhcpd.leases", std::ios::trunc)
            << "lease 10.10.10.120 {\n  starts 4 2024/01/04 10:00:00;\n  ends 4 2024/01/04 11:00:00;\n"
               "  binding state active;\n  hardware ethernet 02:00:00:00:00:22;\n"
               "  client-hostname \"<b>pc\";\n}\n";
        // The row holds address, hardware address, host name and end of lease; the start is not
        // shown. The host name comes from a client on the network, so its "<b>" has to arrive
        // escaped. The time stands before the date, and the date is turned round to day, month,
        // year.
        EXPECT_EQ(call(s, get, {"dhcpd", "leases", "class=\"c\""}),
                  "<tr> <td class=\"c\">10.10.10.120 <td class=\"c\">02:00:00:00:00:22"
                  " <td class=\"c\">&lt;b&gt;pc <td class=\"c\">11:00:00 04/01/2024");
        // Other tests of this program may expect to start without leases.
        std::remove("/etc/config/dhcpd.leases");
    });
}

// Covers the switches, the RIP version and the interface classes, which are kept as bits of one
// number.
TEST(ServicesPage, RoutingSwitchesAndClasses) {
    with_services([](qv::zel::service& s, qv::zel::services::manager& lan) {
        // Switches are stored as 0 or 1, so passive set to "2" reads 1. A class is a bit position:
        // 40 is answered with "0" but changes nothing and reads as off, and 31 is switched on and
        // off again so that it leaves no trace in the sum below. An unknown item is -15 when read
        // and -10 when set; setting the read-only "adv-routing" is -10 as well.
        run(s, {
            {__LINE__, get, {"zebra", "adv-routing"}, "0"},   // known at the start
            {__LINE__, get, {"zebra", "enabled"}, "0"},
            {__LINE__, get, {"zebra", "rip-version"}, "1"},
            {__LINE__, get, {"zebra", "enab-class", "0"}, "1"},   // the LAN by default
            {__LINE__, get, {"zebra", "enab-class", "1"}, "0"},
            {__LINE__, set, {"zebra", "enabled", "1"}, "0"},
            {__LINE__, set, {"zebra", "rip-adv", "1"}, "0"},
            {__LINE__, set, {"zebra", "passive", "2"}, "0"},
            {__LINE__, set, {"zebra", "bgp-enabled", "1"}, "0"},
            {__LINE__, set, {"zebra", "ospf-enabled", "0"}, "0"},
            {__LINE__, set, {"zebra", "rip-version", "2"}, "0"},
            {__LINE__, set, {"zebra", "enab-class", "1", "1"}, "0"},
            {__LINE__, set, {"zebra", "enab-class", "4", "1"}, "0"},
            {__LINE__, set, {"zebra", "enab-class", "0", "0"}, "0"},
            {__LINE__, set, {"zebra", "enab-class", "40", "1"}, "0"},   // changes nothing
            {__LINE__, set, {"zebra", "enab-class", "31", "1"}, "0"},
            {__LINE__, set, {"zebra", "enab-class", "31", "0"}, "0"},
            {__LINE__, get, {"zebra", "enabled"}, "1"},
            {__LINE__, get, {"zebra", "rip-adv"}, "1"},
            {__LINE__, get, {"zebra", "passive"}, "1"},
            {__LINE__, get, {"zebra", "bgp-enabled"}, "1"},
            {__LINE__, get, {"zebra", "ospf-enabled"}, "0"},
            {__LINE__, get, {"zebra", "rip-version"}, "2"},
            {__LINE__, get, {"zebra", "enab-class", "0"}, "0"},
            {__LINE__, get, {"zebra", "enab-class", "1"}, "1"},
            {__LINE__, get, {"zebra", "enab-class", "40"}, "0"},
            {__LINE__, get, {"zebra", "colour"}, "-15"},
            {__LINE__, set, {"zebra", "colour", "1"}, "-10"},
            {__LINE__, set, {"zebra", "adv-routing", "1"}, "-10"},   // read only
            {__LINE__, get, {"zebra", "enab-class"}, "-122"},
            {__LINE__, set, {"zebra", "enab-class", "1"}, "-122"},
            {__LINE__, set, {"zebra", "rip-version"}, "-122"},
        });
        // Class 0 was on by default and has been cleared; 1 and 4 are on: 2 + 16 = 18, which is
        // 0x12. A bit left behind by class 31 or 40 would show here.
        EXPECT_EQ(lan.zebra.classes, 0x12);
        // All the sets above have not asked for new files; only the "restart" call does that.
        EXPECT_FALSE(lan.zebra.regenerate_request);
        EXPECT_EQ(call(s, set, {"zebra", "restart"}), "0");
        EXPECT_TRUE(lan.zebra.regenerate_request);
        // Whether advanced routing is available is found out when the manager starts, which is why
        // the table above still reads 0 and the next call 1.
        lan.start();   // the device has the whole suite
        EXPECT_EQ(call(s, get, {"zebra", "adv-routing"}), "1");
        s.write_config();
        // The classes are saved in decimal, 18 for the 0x12 above. The passive flag is saved as 1,
        // although the page sent 2.
        EXPECT_EQ(std::string(s.get_arena().config.get("zebra-conf")->peek()),
                  "e=1;a=1;v=2;p=1;c=18;b=1;o=0");
    });
}

// The daemons' files as the page writes them: as given, with a line feed
// at the end; what a browser's text area sends (CRLF) FRR's ripd reads.
TEST(ServicesPage, TheRoutingDaemonsFiles) {
    // For each row the text is written through the page, compared on disk, read back through the
    // page and then given to the daemon itself to parse.
    with_services([](qv::zel::service& s, qv::zel::services::manager&) {
        // Files left from earlier runs are removed, so the first write of each daemon's file also
        // creates it and the mode checked below is the one the page gives it.
        for (char const* d : {"zebra", "ripd", "bgpd", "ospfd"})
            std::remove((std::string("/etc/config/") + d + ".conf").c_str());
        // The file and the text area are listed apart because they differ where HTML needs
        // escaping: the file has "<a & b>" and the page gets the same characters as entities. A
        // line feed is added only where the text does not end in one, so an empty text becomes a
        // single line feed and the others stay as long as they were. The second ripd row replaces
        // the file of the first.
        struct row {
            char const* daemon;
            char const* text;
            std::string file;     // what the daemon's file holds
            std::string shown;    // what the page's text area gets
        } const rows[] = {
            {"ripd", "router rip\n version 2", "router rip\n version 2\n", "router rip\n version 2\n"},
            {"ripd", "router rip\r\n version 2\r\n network eth0\r\n",
             "router rip\r\n version 2\r\n network eth0\r\n", "router rip\r\n version 2\r\n network eth0\r\n"},
            {"zebra", "", "\n", "\n"},
            {"bgpd", "! <a & b> \"q\"\n", "! <a & b> \"q\"\n", "! &lt;a &amp; b&gt; &#34;q&#34;\n"},
            {"ospfd", "router ospf\n network 10.10.10.0/24 area 0\n",
             "router ospf\n network 10.10.10.0/24 area 0\n", "router ospf\n network 10.10.10.0/24 area 0\n"},
        };
        for (auto const& r : rows) {
            std::string const path = std::string("/etc/config/") + r.daemon + ".conf";
            EXPECT_EQ(call(s, set, {"zebra", "conf-file", r.daemon, r.text}), "0") << r.daemon;
            // Compared byte for byte, so a carriage return that was dropped or doubled would be
            // noticed.
            EXPECT_EQ(read_file(path), r.file) << r.daemon;
            struct stat st;
            // Stops the test on failure, because the mode is read from the structure right after.
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The mask removes the file type from the mode. What is left must be exactly 0700: all
            // rights for the owner and none for others.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(call(s, get, {"zebra", "conf-file", r.daemon}), r.shown) << r.daemon;
            // With --dryrun the daemon parses the file and exits. Its error output is joined to
            // the normal one, and grep takes out the lines about ownership and MPLS, which do not
            // concern the text. The doubled backslash is for C++; grep sees \| and takes it as
            // "or".
            std::string const check = "/bin/" + std::string(r.daemon) + " --dryrun -f " + path +
                                      " 2>&1 | grep -v 'could chown\\|MPLS'";
            // Whatever is left after the filter is a complaint about the file, so the output has
            // to be empty.
            EXPECT_EQ(lum::test::command_output(check), "") << r.daemon << ": " << r.text;
        }
        // The name must be one of the known daemons. Another one, "../ripd" included, gets an
        // empty answer rather than a code, for reading and writing alike, so a caller cannot take
        // an empty answer as proof of an empty file. Missing words are still -122.
        run(s, {
            {__LINE__, get, {"zebra", "conf-file", "rip"}, ""},
            {__LINE__, set, {"zebra", "conf-file", "rip", "x"}, ""},
            {__LINE__, set, {"zebra", "conf-file", "../ripd", "x"}, ""},
            {__LINE__, get, {"zebra", "conf-file"}, "-122"},
            {__LINE__, set, {"zebra", "conf-file", "ripd"}, "-122"},
        });
        // The empty answer does not say whether something was written, so the directory is
        // checked.
        EXPECT_FALSE(exists("/etc/config/rip.conf"));
        // Still the text of the second ripd row: the refused names and the set without a text have
        // not touched it.
        EXPECT_EQ(read_file("/etc/config/ripd.conf"), "router rip\r\n version 2\r\n network eth0\r\n");
        std::remove("/etc/config/bgpd.conf");
        // A missing file reads as an empty text. A file saved empty would read as one line feed,
        // as the zebra row above shows.
        EXPECT_EQ(call(s, get, {"zebra", "conf-file", "bgpd"}), "") << "no file";
    });
}

// The text fields are cleaned or cut and then stored, but a password with a line end is refused,
// since changing it silently would leave one that does not work.
TEST(ServicesPage, DynamicDnsAndItsPassword) {
    with_services([](qv::zel::service& s, qv::zel::services::manager& lan) {
        std::string const refused = code(web::services_refused_value);
        // Both lengths are above the limits of their fields, so the results show the cut.
        std::string const long_name(130, 'a');
        std::string const long_password(70, 'p');
        // Of the domain the leading blanks are skipped and only the first word is kept; angle
        // brackets are dropped, so "a<b>.org" becomes "ab.org". The user name may hold a blank but
        // loses its semicolon: "ann lee;$(id)" is stored as "ann lee$(id)". The password is never
        // shown, so an empty one coming back from the form has to mean "keep it".
        run(s, {
            {__LINE__, get, {"dyndns", "enabled"}, "0"},
            {__LINE__, get, {"dyndns", "service"}, "0"},
            {__LINE__, get, {"dyndns", "running"}, "0"},
            {__LINE__, set, {"dyndns", "enabled", "1"}, "0"},
            {__LINE__, set, {"dyndns", "service", "2"}, "0"},
            {__LINE__, set, {"dyndns", "domain", "  unit7.example.org  second"}, "0"},
            {__LINE__, set, {"dyndns", "user", "ann lee;$(id)"}, "0"},
            {__LINE__, set, {"dyndns", "passwd", "first;secret"}, "0"},
            {__LINE__, get, {"dyndns", "enabled"}, "1"},
            {__LINE__, get, {"dyndns", "service"}, "2"},
            {__LINE__, get, {"dyndns", "domain"}, "unit7.example.org"},
            {__LINE__, get, {"dyndns", "user"}, "ann lee$(id)"},
            {__LINE__, get, {"dyndns", "passwd"}, ""},
            {__LINE__, set, {"dyndns", "passwd", ""}, "0"},   // keeps the stored one
            {__LINE__, set, {"dyndns", "passwd", "a\nb"}, refused},
            {__LINE__, set, {"dyndns", "passwd", "a\rb"}, refused},
            {__LINE__, set, {"dyndns", "domain", "a<b>.org"}, "0"},
            {__LINE__, get, {"dyndns", "domain"}, "ab.org"},
            {__LINE__, set, {"dyndns", "domain", long_name.c_str()}, "0"},
            {__LINE__, get, {"dyndns", "domain"}, std::string(web::dyndns_domain_limit, 'a')},
            {__LINE__, set, {"dyndns", "user", long_name.c_str()}, "0"},
            {__LINE__, get, {"dyndns", "user"}, std::string(web::dyndns_user_limit, 'a')},
            {__LINE__, get, {"dyndns", "colour"}, "-10"},
            {__LINE__, set, {"dyndns", "colour", "x"}, "-10"},
            {__LINE__, set, {"dyndns", "passwd"}, "-122"},
        });
        // Seen in the manager, as the page answers an empty text. The empty set and the two
        // refused ones have left the first password whole, semicolon included.
        EXPECT_EQ(lan.dyndns.password, "first;secret");
        EXPECT_EQ(call(s, set, {"dyndns", "passwd", long_password.c_str()}), "0");
        // A long password is cut to its limit and still answered with "0", unlike the refused ones
        // above.
        EXPECT_EQ(lan.dyndns.password, std::string(web::dyndns_password_limit, 'p'));
        EXPECT_FALSE(lan.dyndns.restart_request);
        // As for the DHCP server, the call sets a request flag, which was false after all the sets
        // before it.
        EXPECT_EQ(call(s, set, {"dyndns", "restart"}), "0");
        EXPECT_TRUE(lan.dyndns.restart_request);
        // Set by hand: no client runs in this test, and the page only reports the flag.
        lan.dyndns.running = true;
        EXPECT_EQ(call(s, get, {"dyndns", "running"}), "1");
        // The password, the record's last value, comes back whole.
        EXPECT_EQ(call(s, set, {"dyndns", "passwd", "x;y=z;"}), "0");
        // From here the value makes a round trip: saved to the record, wiped from memory, read
        // again.
        s.write_config();
        // Without this the comparison below would pass on the old value even if update read
        // nothing.
        lan.dyndns.password.clear();
        lan.dyndns.update();
        // The semicolons and the equals sign are characters that structure a record. They survive,
        // the last one at the very end too, because the reader takes everything after the
        // password's key.
        EXPECT_EQ(lan.dyndns.password, "x;y=z;");
        // The domain has a record of its own and is stored there without a key in front.
        EXPECT_EQ(std::string(s.get_arena().config.get("dyndns-dom")->peek()),
                  std::string(web::dyndns_domain_limit, 'a'));
    });
}

// VRRP and its tester, the one-off tests with pollers the test answers
// for, on a clock the test sets.
lum::test::network::set_clock& loop_clock() {
    // One clock for all the tests that use it, made at the first call and never deleted, so a loop
    // that still refers to it while the program ends does not meet a destroyed object.
    static auto* c = new lum::test::network::set_clock;
    return *c;
}

// Like with_services, but on the clock above and with the VRRP service handed to the scenario.
template <typename Scenario>
void with_vrrp(Scenario scenario) {
    lum::test::own_service_options o;
    // The clock has to be in place before the service is made, so it is set in the hook that runs
    // first and not in the scenario.
    o.before = [] { qv::zel::arena::set_shared_loop_clock(&loop_clock()); };
    with_own_service(o, [&](qv::zel::service& s) {
        s.read_config();
        scenario(s, s.get_arena().lan_services.vrrpd);
    });
}

// "configure" with the values after the item.
std::vector<char const*> configure(std::vector<char const*> values) {
    // Both words go in front in one insert, which keeps their order; call then puts "services"
    // before them. The pointers are passed on as they are, so the texts must live until the call
    // is over.
    values.insert(values.begin(), {"vrrpd", "configure"});
    return values;
}

// "configure" takes all its twelve values at once and either accepts the whole set or changes
// nothing. Their order is enabled, id, priority, interval, virtual address, watched interface,
// operating mode, poll period, retry, failure count, poller protocol and poller target.
TEST(ServicesPage, VrrpSettingsAndStates) {
    with_vrrp([](qv::zel::service& s, qv::zel::services::Vrrpd& v) {
        // The priority is the witness for the refused calls: they carry 90, and it must still read
        // 150 afterwards. Eleven or thirteen values give -123, an interface that is not registered
        // gives -22, and a target with a semicolon gets the refused code. Interface 50 is accepted
        // without being registered and reads back as key 0. The keepalive's own branches use -50
        // for an unknown word at each level, the service itself -11.
        run(s, {
            {__LINE__, get, {"vrrpd", "enabled"}, "0"},
            {__LINE__, get, {"vrrpd", "debug"}, "0"},
            {__LINE__, get, {"vrrpd", "service-state"}, "0"},
            {__LINE__, get, {"vrrpd", "id"}, "1"},
            {__LINE__, get, {"vrrpd", "prio"}, "100"},
            {__LINE__, get, {"vrrpd", "interval"}, "1"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "key"}, "0"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "name"}, ""},
            {__LINE__, get, {"vrrpd", "monitored-interface", "status"}, "1"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "id"}, "-22"},
            {__LINE__, get, {"vrrpd", "monitored-interface"}, "-122"},
            {__LINE__, get, {"vrrpd", "keepalives", "operating-mode"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poll-period"}, "1800"},
            {__LINE__, get, {"vrrpd", "keepalives", "retry"}, "30"},
            {__LINE__, get, {"vrrpd", "keepalives", "max-fail-count"}, "4"},
            // VRRP's establishment count (its failure count) configures it,
            // and it is not started: down.
            {__LINE__, get, {"vrrpd", "keepalives", "status"}, "2"},
            {__LINE__, get, {"vrrpd", "keepalives", "data-outstanding"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "protocol"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "address"}, ""},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "stats", "tx-data"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "stats", "rx-data"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "stats", "error"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "stats", "lost"}, "-50"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "stats"}, "-122"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "colour"}, "-50"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller"}, "-122"},
            {__LINE__, get, {"vrrpd", "keepalives", "stats", "poll-timeout"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "stats", "lost"}, "-50"},
            {__LINE__, get, {"vrrpd", "keepalives", "stats"}, "-122"},
            {__LINE__, get, {"vrrpd", "keepalives", "colour"}, "-50"},
            {__LINE__, get, {"vrrpd", "keepalives"}, "-122"},
            {__LINE__, get, {"vrrpd", "colour"}, "-11"},
            {__LINE__, set, {"vrrpd", "colour", "1"}, "-11"},
            {__LINE__, set, {"vrrpd", "debug", "1"}, "0"},
            {__LINE__, get, {"vrrpd", "debug"}, "1"},
            {__LINE__, set, {"vrrpd", "debug"}, "-122"},
            // One value short, one too many: nothing changes.
            {__LINE__, set, configure({"1", "7", "150", "2", "10.10.10.254", "50", "1", "600", "20", "3", "1"}), "-123"},
            {__LINE__, set, configure({"1", "7", "150", "2", "10.10.10.254", "50", "1", "600", "20", "3", "1", "192.0.2.2", "x"}), "-123"},
            {__LINE__, get, {"vrrpd", "id"}, "1"},
            {__LINE__, set, configure({"1", "7", "150", "2", "10.10.10.254", "50", "1", "600", "20", "3", "1", "192.0.2.2"}), "0"},
            {__LINE__, get, {"vrrpd", "enabled"}, "1"},
            {__LINE__, get, {"vrrpd", "id"}, "7"},
            {__LINE__, get, {"vrrpd", "prio"}, "150"},
            {__LINE__, get, {"vrrpd", "interval"}, "2"},
            {__LINE__, get, {"vrrpd", "virtual-ip"}, "10.10.10.254"},
            {__LINE__, get, {"vrrpd", "service-state"}, "1"},   // enabled, not running
            {__LINE__, get, {"vrrpd", "monitored-interface", "key"}, "0"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "status"}, "1"},
            {__LINE__, get, {"vrrpd", "keepalives", "operating-mode"}, "1"},
            {__LINE__, get, {"vrrpd", "keepalives", "poll-period"}, "600"},
            {__LINE__, get, {"vrrpd", "keepalives", "retry"}, "20"},
            {__LINE__, get, {"vrrpd", "keepalives", "max-fail-count"}, "3"},
            {__LINE__, get, {"vrrpd", "keepalives", "status"}, "2"},   // down until a reply
            {__LINE__, get, {"vrrpd", "keepalives", "data-outstanding"}, "1"},   // establishing
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "protocol"}, "1"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "address"}, "192.0.2.2"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "identity"}, "ICMP to 192.0.2.2"},
            // A watched interface that is not registered: nothing changes.
            {__LINE__, set, configure({"1", "7", "90", "2", "10.10.10.254", "33", "1", "600", "20", "3", "1", "192.0.2.2"}), "-22"},
            {__LINE__, get, {"vrrpd", "prio"}, "150"},
            // The poller's target would end its record early.
            {__LINE__, set, configure({"1", "7", "90", "2", "10.10.10.254", "50", "2", "600", "20", "3", "2", "192.0.2.2:80;m=0"}), code(web::services_refused_value)},
            {__LINE__, get, {"vrrpd", "prio"}, "150"},
        });
        // A target longer than its record holds.
        std::string const long_target(web::poller_target_limit + 1, '1');
        // One character over the limit is enough for the refusal, and the target is not cut,
        // because a shortened address would be a different one.
        EXPECT_EQ(call(s, set, configure({"1", "7", "90", "2", "10.10.10.254", "50", "2", "600", "20", "3", "2", long_target.c_str()})),
                  code(web::services_refused_value));
        // As before, none of the other eleven values was taken.
        EXPECT_EQ(call(s, get, {"vrrpd", "prio"}), "150");
        // An unknown operation and protocol are said and taken as 0; without
        // polling the stored periods stay.
        {
            // The output is captured only inside this block, so just the message of the one call
            // is looked at.
            lum::test::captured_output out;
            // Operating mode 7 and protocol 9 are both unknown, yet the call answers "0". The
            // three periods of 5 are given along with them to show that they are not stored.
            EXPECT_EQ(call(s, set, configure({"1", "7", "150", "2", "10.10.10.254", "0", "7", "5", "5", "5", "9", "192.0.2.3"})), "0");
            EXPECT_NE(out.text().find("WEB: invalid VRRP parameter(s) specified\n"), std::string::npos) << out.text();
        }
        // 600, 20 and 3 come from the earlier accepted call, not the 5s just sent. The new target
        // is stored all the same, although the mode is 0.
        run(s, {
            {__LINE__, get, {"vrrpd", "keepalives", "operating-mode"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poll-period"}, "600"},
            {__LINE__, get, {"vrrpd", "keepalives", "retry"}, "20"},
            {__LINE__, get, {"vrrpd", "keepalives", "max-fail-count"}, "3"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "protocol"}, "0"},
            {__LINE__, get, {"vrrpd", "keepalives", "poller", "address"}, "192.0.2.3"},
        });
        // A registered interface watched by its id; found again by its name.
        auto& registry = s.get_arena().interface_registry;
        // From here on id 5 can be watched; without the registration the call below would be
        // answered like the one with 33.
        registry.register_interface(5, "WAN", "eth1", qv::zel::interface::interface_class::wan, true);
        registry.set_active(5, true);
        EXPECT_EQ(call(s, set, configure({"1", "7", "150", "2", "10.10.10.254", "5", "0", "0", "0", "0", "0", ""})), "0");
        // The page sent the id 5, but the service remembers the interface's name.
        EXPECT_EQ(v.watched(), "WAN");
        // The key is looked up from the name at each call, which the deletion below makes visible.
        run(s, {
            {__LINE__, get, {"vrrpd", "monitored-interface", "key"}, "5"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "name"}, "WAN"},
            {__LINE__, get, {"vrrpd", "monitored-interface", "status"}, "2"},   // active, down
        });
        // The name is still stored but no longer leads to an id, so the key is now -22, the same
        // code as for an unknown interface. The status stays 2 and does not return to the 1 seen
        // when nothing was watched.
        registry.delete_interface(5);
        EXPECT_EQ(call(s, get, {"vrrpd", "monitored-interface", "key"}), "-22");
        EXPECT_EQ(call(s, get, {"vrrpd", "monitored-interface", "status"}), "2");
        s.write_config();
        // The watched interface is saved by name, and stays so after its deletion. The periods are
        // the 600, 20 and 3 kept through two calls that set mode 0.
        EXPECT_EQ(std::string(s.get_arena().config.get("vrrpd")->peek()),
                  "d=1;e=1;i=7;p=150;t=2;a=10.10.10.254;w=0;m=WAN;q=0;r=600;u=20;s=3");
        // The poller has its own record with the target as the last value; the last configure sent
        // an empty one, which replaced 192.0.2.3.
        EXPECT_EQ(std::string(s.get_arena().config.get("vrrp-poll-0")->peek()), "m=0;a=");
    });
}

// A one-off test is started with "new", a protocol, a target and a timeout, answers its id, and is
// then asked for its status by that id. It is forgotten once its result has been told or it is
// cancelled.
TEST(ServicesPage, OneOffTests) {
    with_vrrp([](qv::zel::service& s, qv::zel::services::Vrrpd& v) {
        lum::test::network::fake_pollers fakes;
        // Must come before the first "new", so that each test gets a fake poller and nothing is
        // sent over a network.
        v.tester().use_poller_maker(fakes.maker());
        // The ids are counted for the whole program. Starting again makes the ids 1 to 4 below
        // independent of the tests that ran before.
        ct::reset_test_ids();
        // The words are counted before they are understood: a wrong number gives -123 and an
        // unknown operation -124. An unknown id answers "0", the same as a failed test, so the
        // page has no way to tell them apart.
        run(s, {
            {__LINE__, get, {"vrrpd", "poll-test", "status-enum-str", "0"}, "Failed"},
            {__LINE__, get, {"vrrpd", "poll-test", "status-enum-str", "1"}, "Success"},
            {__LINE__, get, {"vrrpd", "poll-test", "status-enum-str", "2"}, "In progress"},
            {__LINE__, get, {"vrrpd", "poll-test", "status-enum-str", "9"}, "Unknown"},
            {__LINE__, get, {"vrrpd", "poll-test", "status-enum-str"}, "-123"},
            {__LINE__, get, {"vrrpd", "poll-test", "1", "status", "x"}, "-123"},
            {__LINE__, get, {"vrrpd", "poll-test", "1", "colour"}, "-124"},
            {__LINE__, get, {"vrrpd", "poll-test", "1", "status"}, "0"},   // no such test
            {__LINE__, set, {"vrrpd", "poll-test"}, "-122"},
            {__LINE__, set, {"vrrpd", "poll-test", "new", "1", "192.0.2.2"}, "-123"},
            {__LINE__, set, {"vrrpd", "poll-test", "1"}, "-123"},
            {__LINE__, set, {"vrrpd", "poll-test", "1", "stop"}, "-124"},
            {__LINE__, set, {"vrrpd", "poll-test", "new", "1", "192.0.2.2", "10"}, "1"},
            {__LINE__, set, {"vrrpd", "poll-test", "new", "2", "192.0.2.2:22", "10"}, "2"},
            {__LINE__, set, {"vrrpd", "poll-test", "new", "1", "192.0.2.3", "10"}, "3"},
            {__LINE__, get, {"vrrpd", "poll-test", "1", "status"}, "2"},
        });
        // The pollers are reached by index below, so the test stops here if one is missing.
        ASSERT_EQ(fakes.made.size(), 3u);
        EXPECT_EQ(fakes.made[0]->sends, 1) << "one probe at once";
        // The fake now claims an answer has come; the next status call finds it and test 1 goes
        // from 2 to 1.
        fakes.made[0]->reply = true;
        // Telling the success removes test 1, so the second question gets the "0" of an unknown
        // id. A cancel answers "0" whether or not the test is still there.
        run(s, {
            {__LINE__, get, {"vrrpd", "poll-test", "1", "status"}, "1"},
            {__LINE__, get, {"vrrpd", "poll-test", "1", "status"}, "0"},   // reported once
            {__LINE__, set, {"vrrpd", "poll-test", "3", "cancel"}, "0"},
            {__LINE__, set, {"vrrpd", "poll-test", "3", "cancel"}, "0"},   // whatever the cancel found
        });
        // The cancel has to stop the poller as well as forget the test, or it would go on probing.
        // Index 2 is the poller of test 3.
        EXPECT_TRUE(fakes.made[2]->stopped);
        // Three were started, one was reported and one cancelled, which leaves test 2.
        EXPECT_EQ(v.tester().one_off_tests(), 1u);
        // Test 2 was given a timeout of 10 and has had no reply. Moving the clock by exactly 10 is
        // enough, so the limit itself already counts as expired.
        loop_clock().now_ += 10;
        EXPECT_EQ(call(s, get, {"vrrpd", "poll-test", "2", "status"}), "0") << "timed out";
        // A protocol of no poller: a disabled one, failed.
        EXPECT_EQ(call(s, set, {"vrrpd", "poll-test", "new", "7", "192.0.2.2", "10"}), "4");
        // Protocol 7 still got an id, the 4 above, so the fault shows only in the status. It is 0
        // at once, with no need to move the clock.
        EXPECT_EQ(call(s, get, {"vrrpd", "poll-test", "4", "status"}), "0");
    });
}

}  // namespace
