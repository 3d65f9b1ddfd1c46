// The LAN services' texts: the leases table from dhcpd's file, "$name"
// substitution, the records and the helpers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lum/configs/agent.h"
#include "network/support.h"
#include "qv/zel/services/generators.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/services/records.h"

namespace lum::test::network {
namespace {

namespace sv = qv::zel::services;

// Hands fixed texts and records to the LAN services' functions and compares what comes back,
// without running a service or a daemon. Lease texts pass through rows_of, which turns the parsed
// leases into plain rows that can be checked field by field. The record tests work on a
// configuration agent under /tmp: update() reads the stored text into the fields, and finalise()
// writes the fields back. The options for inadyn are then built from those fields, so setting a
// field is enough to test them.
struct row_text {
    std::string address, mac, host;
    std::time_t ends;
};

std::vector<row_text> rows_of(std::string const& text) {
    std::vector<row_text> out;
    // The address is turned into text so that the tables below can state it as a literal.
    for (auto const& l : sv::read_dhcp_leases(text))
        out.push_back({l.address.get_address_str(), l.mac, l.host, l.ends});
    return out;
}

TEST(LeasesFile, Fixtures) {
    // Besides the lease this holds a comment, a blank line, a start time and a binding state, none
    // of which may disturb the result.
    std::string const one =
        "# comment\n\nlease 10.10.10.100 {\n  starts 4 2026/12/24 10:00:00;\n"
        "  ends 4 2026/12/24 11:00:00;\n  binding state active;\n"
        "  hardware ethernet 02:00:00:00:00:22;\n  client-hostname \"pc one\";\n}\n";
    std::string const later =
        "lease 10.10.10.100 {\n  ends 4 2026/12/24 12:00:00;\n"
        "  hardware ethernet 02:00:00:00:00:23;\n  client-hostname \"pc2\";\n}\n";
    // This one ends at 09:00, two hours before the first, although it stands after it in the file.
    // The end time decides which lease of an address is kept, not the position.
    std::string const earlier =
        "lease 10.10.10.100 {\n  ends 4 2026/12/24 09:00:00;\n"
        "  hardware ethernet 02:00:00:00:00:24;\n}\n";
    std::time_t const eleven = 1798110000;   // 2026-12-24 11:00:00 UTC
    // A lease counts once the line with its closing brace is complete: without the brace, or
    // without the line end after it, there is no row. One without an end time is kept with 0, but
    // one that is free or lacks its MAC or address is dropped.
    struct row {
        char const* what;
        std::string text;
        std::vector<row_text> rows;
    } const rows[] = {
        {"empty", "", {}},
        {"no closing brace", "lease 10.10.10.100 {\n  hardware ethernet 02:00:00:00:00:22;\n", {}},
        {"one lease, a name with a blank, UTC times", one,
         {{"10.10.10.100", "02:00:00:00:00:22", "pc one", eleven}}},
        {"a later lease of the address replaces it", one + later,
         {{"10.10.10.100", "02:00:00:00:00:23", "pc2", eleven + 3600}}},
        {"an earlier one does not", one + earlier,
         {{"10.10.10.100", "02:00:00:00:00:22", "pc one", eleven}}},
        {"free", "lease 10.10.10.101 {\n  binding state free;\n  hardware ethernet 02:00:00:00:00:25;\n}\n", {}},
        {"no MAC", "lease 10.10.10.101 {\n}\n", {}},
        {"no address", "lease {\n  hardware ethernet 02:00:00:00:00:25;\n}\n", {}},
        {"a short name and an unquoted one",
         "lease 10.10.10.102 {\n  hardware ethernet 02:00:00:00:00:26;\n  client-hostname \"\";\n}\n"
         "lease 10.10.10.103 {\n  hardware ethernet 02:00:00:00:00:27;\n  client-hostname x;\n}\n",
         {{"10.10.10.102", "02:00:00:00:00:26", "", 0}, {"10.10.10.103", "02:00:00:00:00:27", "x", 0}}},
        {"no line end on the last line", one.substr(0, one.size() - 1), {}},
    };
    for (auto const& r : rows) {
        auto const got = rows_of(r.text);
        // Must be an assertion that stops the test, because the loop below indexes both lists by
        // the expected size.
        ASSERT_EQ(r.rows.size(), got.size()) << r.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(r.rows[i].address, got[i].address) << r.what;
            EXPECT_EQ(r.rows[i].mac, got[i].mac) << r.what;
            EXPECT_EQ(r.rows[i].host, got[i].host) << r.what;
            EXPECT_EQ(r.rows[i].ends, got[i].ends) << r.what;
        }
    }
}

TEST(LeasesFile, RowsAreEscapedAndShowLocalTime) {
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    sv::dhcp_lease l;
    l.clear();
    l.address = lum::tcpip::address("10.10.10.100");
    l.mac = "02:00:00:00:00:22";
    l.host = "<script>alert('x')</script>&\"";
    // In a TZ value the sign counts westwards, so UTC-2 is two hours ahead of UTC and the row
    // shows 13:00.
    l.ends = 1798110000;   // 11:00 UTC
    // The host name comes out with its markup characters replaced, both kinds of quotes included.
    // The second argument goes into each td tag as it stands.
    EXPECT_EQ("<tr> <td a=1>10.10.10.100 <td a=1>02:00:00:00:00:22 <td a=1>&lt;script&gt;alert(&#39;x&#39;)"
              "&lt;/script&gt;&amp;&quot; <td a=1>13:00:00 24/12/2026",
              sv::lease_rows({l}, "a=1"));
    ::unsetenv("TZ");
    ::tzset();
}

TEST(LeasesFile, NoFileLeavesTheTextAsItWas) {
    std::remove("/etc/config/dhcpd.leases");
    std::string out = "before";
    // Text collected earlier must survive, so a leases file that does not exist neither clears the
    // string nor adds to it.
    sv::parse_dhcp_leases_file(out, "");
    EXPECT_EQ("before", out);
}

TEST(Substitution, NamesBecomeDevices) {
    // Knows its names in capitals only and returns others unchanged. That makes visible that
    // substitute_line passes the name on in capitals, whatever the case in the line.
    auto lookup = [](std::string const& name) {
        if (name == "LAN")
            return std::string("eth0");
        if (name == "WAN_PORT")
            return std::string("eth1");
        return name;
    };
    // A name may hold an underscore and ends at a semicolon, a blank or the next dollar sign. A
    // dollar sign with no name after it just disappears, which leaves two blanks in "cost  5".
    struct row {
        char const* line;
        char const* out;
    } const rows[] = {
        {"interface $lan", "interface eth0"},
        {" network $Wan_Port;x", " network eth1;x"},
        {"$nowhere-9 end", "NOWHERE-9 end"},
        {"cost $ 5", "cost  5"},
        {"$", ""},
        {"a$lan$lan", "aeth0eth0"},
        {"no names", "no names"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.out, sv::substitute_line(r.line, lookup)) << r.line;
}

TEST(Records, AStaticLeaseKeepsItsMacAndAddressWhateverItsLabel) {
    lum::configs::agent agent{"/tmp/lan-records/zel", 3, 5000, true, false, true};
    // The lengths lie on both sides of the limit: a label of 152 characters just fits, and one of
    // 153 is the first to be cut.
    for (std::size_t length : {0u, 100u, 152u, 153u, 196u, 300u}) {
        sv::dhcpd_static_lease l(agent, 0);
        l.valid = l.enabled = true;
        l.label = std::string(length, 'L');
        l.mac = "00:11:22:33:44:55";
        l.address = lum::tcpip::address("10.10.10.50");
        l.finalise();
        sv::dhcpd_static_lease back(agent, 1);
        // The stored text is copied to the second slot and read back from there, so the result
        // comes from the record and not from fields still in memory.
        agent.get("dhcp-server-lease-1")->set(agent.get("dhcp-server-lease-0")->peek());
        back.update();
        EXPECT_EQ("00:11:22:33:44:55", back.mac) << length;
        EXPECT_EQ("10.10.10.50", back.address.get_address_str()) << length;
        EXPECT_TRUE(back.valid);
        // "v=1;e=1;l=;m=00:11:22:33:44:55;i=10.10.10.50" leaves 152 of 196.
        EXPECT_EQ(std::min<std::size_t>(length, 152), back.label.size()) << length;
    }
}

TEST(Records, StaticLeaseValidation) {
    lum::configs::agent agent{"/tmp/lan-records/zel", 3, 5000, true, false, true};
    sv::dhcpd_static_lease l(agent, 0);
    // The result is 0 for a valid lease, 1 for a bad address and 2 for a bad MAC. A good MAC is
    // rewritten in lower case with two digits to each part; a bad one stays as entered.
    struct row {
        char const* mac;
        char const* address;
        int result;
        char const* canonical;
    } const rows[] = {
        {"0A:B:c:d:e:F", "10.10.10.5", 0, "0a:0b:0c:0d:0e:0f"},
        {"00:11:22", "10.10.10.5", 2, "00:11:22"},
        {"00:11:22:33:44:55", "0.0.0.0", 1, "00:11:22:33:44:55"},
        {"00:11:22:33:44:55", "nowhere", 1, "00:11:22:33:44:55"},
    };
    for (auto const& r : rows) {
        l.mac = r.mac;
        // All rows share one lease. The address is cleared first, so that text which does not
        // parse cannot leave the address of the row before.
        l.address = lum::tcpip::address(0UL, 0);
        l.address.set_address(r.address);
        EXPECT_EQ(r.result, l.validate()) << r.mac << " " << r.address;
        // The flag has to follow each result, so a failure must also clear the true left by the
        // first row.
        EXPECT_EQ(r.result == 0, l.valid);
        EXPECT_EQ(r.canonical, l.mac);
    }
}

TEST(Records, DynamicDnsPasswordRunsToTheEnd) {
    lum::configs::agent agent{"/tmp/lan-records/zel", 3, 5000, true, false, true};
    sv::dyndns_data d(agent);
    // The password is the last field because it may hold semicolons and equals signs: everything
    // after p= belongs to it, and "b=c" is not taken for a field.
    agent.get("dyndns-conf")->set("e=1;s=2;u=me;p=a;b=c;d");
    agent.get("dyndns-dom")->set("host.example.org");
    d.update();
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(2, d.provider);
    EXPECT_EQ("me", d.user);
    EXPECT_EQ("a;b=c;d", d.password);
    EXPECT_EQ("host.example.org", d.host);
    d.finalise();
    // Writing the fields back must give the very same record, with the separators inside the
    // password unchanged.
    EXPECT_STREQ("e=1;s=2;u=me;p=a;b=c;d", agent.get("dyndns-conf")->peek());
    EXPECT_EQ("--syslog\n--update_period_sec 3600\n--dyndns_system default@no-ip.com\n"
              "-u me\n-p a;b=c;d\n-a host.example.org\n",
              sv::inadyn_options(d));
    // A provider outside the known ones gives no options at all, unlike 0, which only leaves out
    // the --dyndns_system line.
    d.provider = 4;
    EXPECT_EQ("", sv::inadyn_options(d));
}

// The account goes to inadyn in its options file; every value stays one
// word of it, whatever it holds, and the command line has no secret.
TEST(Records, DynamicDnsValuesStayOneWordOfTheOptionsFile) {
    lum::configs::agent agent{"/tmp/lan-records/zel", 3, 5000, true, false, true};
    sv::dyndns_data d(agent);
    d.provider = 0;
    d.user = "ann lee";
    // The value holds a blank, a hash sign and a backslash followed by a blank, and then something
    // that looks like an option of its own.
    d.password = "p w#x\\ -a evil";
    d.host = "h.example.org";
    // Blank, hash sign and backslash each get a backslash in front. The backslash and the blank
    // after it therefore become three backslashes and a blank.
    EXPECT_EQ("--syslog\n--update_period_sec 3600\n"
              "-u ann\\ lee\n-p p\\ w\\#x\\\\\\ -a\\ evil\n-a h.example.org\n",
              sv::inadyn_options(d));
    // The command names only the file, so it is the same for every account.
    EXPECT_EQ("/bin/inadyn --input_file /var/run/inadyn.conf &", sv::inadyn_command());

    // An empty value leaves its option out: alone it would take the next
    // option as its value.
    d.user.clear();
    EXPECT_EQ("--syslog\n--update_period_sec 3600\n-p p\\ w\\#x\\\\\\ -a\\ evil\n-a h.example.org\n",
              sv::inadyn_options(d));

    // A line break (from a stored record) or another control character
    // cannot be written as part of a word: nothing is started.
    struct {
        // A pointer to member lets one loop put the bad text into a different field for each row.
        std::string sv::dyndns_data::*field;
        char const* text;
    } const refused[] = {
        {&sv::dyndns_data::user, "a\n-p x"},
        {&sv::dyndns_data::password, "a\rb"},
        {&sv::dyndns_data::host, "h\tx"},
        {&sv::dyndns_data::host, "h\x7f"},
    };
    for (auto const& r : refused) {
        // All three fields are set to good values first, so that the text under test is the only
        // reason for the refusal.
        d.user = "u";
        d.password = "p";
        d.host = "h";
        d.*r.field = r.text;
        // The whole text must be empty. Leaving out just the one option, as for an empty value,
        // would still start the client.
        EXPECT_EQ("", sv::inadyn_options(d)) << r.text;
    }
}

TEST(Helpers, TokeniseCompareAndErrorLines) {
    std::vector<std::string> words;
    // Runs of separators, also at the beginning and the end, give no empty words.
    sv::tokenise("  a\tbb  c ", words, " \t");
    EXPECT_EQ((std::vector<std::string>{"a", "bb", "c"}), words);
    write_file("/tmp/cmp-a", std::string(200, 'x'));
    write_file("/tmp/cmp-b", std::string(200, 'x'));
    EXPECT_TRUE(sv::file_compare("/tmp/cmp-a", "/tmp/cmp-b"));
    // The files have the same size and differ only in the last byte, so a comparison of sizes or
    // of a first part would miss it.
    write_file("/tmp/cmp-b", std::string(199, 'x') + "y");
    EXPECT_FALSE(sv::file_compare("/tmp/cmp-a", "/tmp/cmp-b"));
    EXPECT_FALSE(sv::file_compare("/tmp/cmp-a", "/tmp/cmp-none"));
    // The long line must come out uncut, and the last piece, which has no line end, must not be
    // logged.
    write_file("/tmp/errs", "first line\n" + std::string(300, 'e') + "\nno end");
    captured_output out;
    sv::log_errors("ripd", "/tmp/errs");
    // A file that does not exist adds no line, as the expected output below shows.
    sv::log_errors("ripd", "/tmp/errs-none");
    EXPECT_EQ("ROUTING: ripd: first line\nROUTING: ripd: " + std::string(300, 'e') + "\n", out.text());
}

}  // namespace
}  // namespace lum::test::network
