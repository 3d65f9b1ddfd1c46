// The network settings store on the device's own settings files (the
// sandbox's /etc overlay) and its route rules in configuration elements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lum/configs/agent.h"
#include "lum/tcpip/net_config.h"
#include "support/device.h"

using lum::tcpip::address;
using lum::tcpip::ip_config;
using lum::tcpip::net_config;
using lum::tcpip::route_config;

namespace {

void write_file(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
}

std::string read(std::string const& path) { return lum::test::read_file(path); }

bool exists(std::string const& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string run(std::string const& command) { return lum::test::command_output(command); }

// Holds near misses on purpose: a commented hostname, a name that contains "hostname" and one that
// begins with it. A setter or getter that matched loosely would hit one of these instead of
// hostname="old".
char const rc_conf_text[] =
    "# hostname=\"commented\"\n"
    "sshd_hostname_check=\"yes\"\n"
    "hostname=\"old\"\n"
    "\n"
    "domainname=\"example.org\"\n"
    "defaultroute=\"10.0.0.1\"\n"
    "dhclient=NO\n"
    "hostname_alias=\"keep\"\n";

class NetConfig : public testing::Test {
protected:
    // The store is a member and so already exists when these files are written. dhclient.conf is
    // removed because some tests check that it was not created.
    void SetUp() override {
        write_file("/etc/rc.conf", rc_conf_text);
        write_file("/etc/resolv.conf", "nameserver 192.0.2.1\n");
        ::unlink("/etc/dhclient.conf");
    }
    // Removes the files that tests add. ifconfig.lt0 has to go because SettingAnInterface expects
    // a failure while it is absent; rc.conf and resolv.conf stay, as the next SetUp truncates
    // them.
    void TearDown() override {
        for (char const* f : {"/etc/ifconfig.lt0", "/etc/dhclient.conf"})
            ::unlink(f);
    }
    // Must stay declared before store, which takes it in its constructor: members are built in
    // this order and destroyed in reverse.
    lum::configs::agent agent{"/tmp/netcfg/zel", 3, 100, true, false, false};
    net_config store{agent};
};

// ---------------------------------------------------------------- rc.conf

TEST_F(NetConfig, SettersReplaceOnlyTheirOwnLine) {
    struct row {
        char const* name;
        std::function<bool(net_config&)> set;
        char const* removed;   // the line that goes ("" for none)
        char const* added;     // appended at the end ("" for none)
    } rows[] = {
        {"host name", [](net_config& s) { return s.set_hostname("router1"); }, "hostname=\"old\"\n",
         "hostname=\"router1\"\n"},
        {"no host name", [](net_config& s) { return s.set_hostname(""); }, "hostname=\"old\"\n", ""},
        {"domain", [](net_config& s) { return s.set_domain("lan"); }, "domainname=\"example.org\"\n",
         "domainname=\"lan\"\n"},
        {"no domain", [](net_config& s) { return s.set_domain(""); }, "domainname=\"example.org\"\n", ""},
        {"gateway",
         [](net_config& s) {
             address a("10.0.0.254");
             return s.set_default_gateway(a);
         },
         "defaultroute=\"10.0.0.1\"\n", "defaultroute=\"10.0.0.254\"\n"},
        {"no gateway",
         [](net_config& s) {
             address a("0.0.0.0");
             return s.set_default_gateway(a);
         },
         "defaultroute=\"10.0.0.1\"\n", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from the full text again, so the rows do not build on each other.
        write_file("/etc/rc.conf", rc_conf_text);
        struct stat before {};
        ::stat("/etc/rc.conf", &before);
        ASSERT_TRUE(r.set(store));
        std::string expected = rc_conf_text;
        // Models the edit: cut out the old line where it stands, then append the new one. For
        // "host name" the result lacks hostname="old" and ends with hostname="router1" after the
        // hostname_alias line.
        expected.erase(expected.find(r.removed), std::string(r.removed).size());
        expected += r.added;
        EXPECT_EQ(read("/etc/rc.conf"), expected);
        EXPECT_FALSE(exists("/etc/rc.conf.new"));
        struct stat after {};
        ::stat("/etc/rc.conf", &after);
        // A new file that is renamed over the old one exists beside it for a while, so the two
        // inode numbers must differ. Rewriting in place would keep the number and could expose a
        // half-written file to a reader.
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename";
        EXPECT_EQ(after.st_mode & 0777, 0644u);
    }
}

TEST_F(NetConfig, GettersReadTheirOwnQuotedLine) {
    char name[64];
    ASSERT_TRUE(store.get_hostname(name, sizeof name));
    EXPECT_STREQ(name, "old") << "not the commented line, not sshd_hostname_check";
    ASSERT_TRUE(store.get_domain(name, sizeof name));
    EXPECT_STREQ(name, "example.org");
    // Five bytes hold four characters and the terminator, so "example.org" becomes "exam" and the
    // call still succeeds.
    ASSERT_TRUE(store.get_domain(name, 5));
    EXPECT_STREQ(name, "exam") << "cut to the buffer";
    address gw;
    ASSERT_TRUE(store.get_default_gateway(gw));
    EXPECT_EQ(gw.get_address_str(), "10.0.0.1");

    write_file("/etc/rc.conf", "domainname=example.org\nhostname=\"\"\n");
    // name still holds "exam" from above, so the empty result shows that the getter cleared the
    // buffer and did not just leave it alone.
    ASSERT_TRUE(store.get_domain(name, sizeof name));
    EXPECT_STREQ(name, "") << "an unquoted value gives none";
    ASSERT_TRUE(store.get_hostname(name, sizeof name));
    EXPECT_STREQ(name, "");

    ::unlink("/etc/rc.conf");
    ASSERT_TRUE(store.get_hostname(name, sizeof name));
    EXPECT_STREQ(name, "");
    ASSERT_TRUE(store.get_default_gateway(gw));
    EXPECT_EQ(gw.get_address_str(), "0.0.0.0");
    // Setters differ from getters here: without a file they fail, and they must not create one
    // holding a single line.
    EXPECT_FALSE(store.set_hostname("x")) << "no rc.conf to rewrite";
    EXPECT_FALSE(exists("/etc/rc.conf"));
}

TEST_F(NetConfig, NamesThatCouldBreakOutOfTheirQuotesAreRefused) {
    // These strings must outlive the rows, which keep bare pointers into them.
    std::string const long_host(52, 'h'), long_domain(50, 'd');
    // Inside double quotes the shell still acts on a quote, a dollar sign, a backquote and a
    // backslash, and a newline would start another assignment. A trailing backslash would escape
    // the closing quote. Semicolons, ampersands and single quotes are inert there, so the last row
    // is accepted.
    struct row {
        char const* text;
        bool host_ok, domain_ok;
    } rows[] = {
        {"a\"b", false, false},
        {"$(touch /tmp/pwned)", false, false},
        {"`touch /tmp/pwned`", false, false},
        {"a\\", false, false},
        {"a\nhostname=x", false, false},
        {"tab\there", false, false},
        {long_host.c_str(), false, false},
        {long_host.c_str() + 1, true, false},   // 51
        {long_domain.c_str() + 1, true, true},  // 49
        {"my router; touch /tmp/pwned & 'x'", true, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        write_file("/etc/rc.conf", rc_conf_text);
        // Both setters run on the same file, so an accepted domain is written on top of the result
        // of the host name call.
        EXPECT_EQ(store.set_hostname(r.text), r.host_ok);
        EXPECT_EQ(store.set_domain(r.text), r.domain_ok);
        // When both are refused the file must be untouched to the byte, not rewritten with the
        // same values.
        if (!r.host_ok && !r.domain_ok) {
            EXPECT_EQ(read("/etc/rc.conf"), rc_conf_text);
        }
        // What the boot scripts see when they source the file.
        std::string seen = run(". /etc/rc.conf; printf '%s|%s' \"$hostname\" \"$domainname\"");
        // A refused value leaves the old setting in force. For the row of 51 h's the shell
        // therefore prints those 51 characters, a bar and example.org.
        std::string host = r.host_ok ? r.text : "old";
        std::string domain = r.domain_ok ? r.text : "example.org";
        EXPECT_EQ(seen, host + "|" + domain);
        // Sourcing the file would have run an embedded touch command, so this file is the trace of
        // a value that escaped its quotes.
        EXPECT_FALSE(exists("/tmp/pwned"));
    }
    write_file("/etc/rc.conf", rc_conf_text);
    address invalid;
    EXPECT_FALSE(store.set_default_gateway(invalid));
    EXPECT_EQ(read("/etc/rc.conf"), rc_conf_text);
}

// ---------------------------------------------------------------- resolv.conf

TEST_F(NetConfig, NameServers) {
    // 608 characters, more than the 511 that read_line hands out in one piece, so the store meets
    // this line in several parts.
    std::string const long_line = "options " + std::string(600, 'x');
    std::string const resolv = "# nameserver 9.9.9.9\nsearch lan\nnameserver 1.1.1.1\n" + long_line +
                               "\nnameserver  8.8.8.8  \nnameserver not-an-address.invalid\n";
    write_file("/etc/resolv.conf", resolv);
    std::list<address*> servers;
    ASSERT_TRUE(store.get_dns_servers(servers));
    std::vector<std::string> got;
    for (auto* a : servers)
        got.push_back(a->get_address_str());
    EXPECT_EQ(got, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    // The list holds pointers, so the caller has to hand it back through dns_cleanup, which also
    // leaves it empty for the next use.
    net_config::dns_cleanup(servers);
    EXPECT_TRUE(servers.empty());

    std::list<address*> fresh{new address("10.0.0.53"), new address(), new address("0.0.0.0"),
                              new address("10.0.0.54")};
    ASSERT_TRUE(store.set_dns_servers(fresh));
    net_config::dns_cleanup(fresh);
    // All the active nameserver lines go, even the one that could not be resolved, and the new
    // ones follow at the end. A rewrite that ended each piece with a newline would split the long
    // line after 511 characters.
    EXPECT_EQ(read("/etc/resolv.conf"), "# nameserver 9.9.9.9\nsearch lan\n" + long_line +
                                            "\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n")
        << "the long line stays whole";

    ::unlink("/etc/resolv.conf");
    // Unlike the rc.conf getters, this one reports a missing file as a failure.
    EXPECT_FALSE(store.get_dns_servers(servers));
}

// ---------------------------------------------------------------- interfaces

TEST_F(NetConfig, InterfaceAddressFromItsFile) {
    // The rows cover, in turn, an inet6 line to pass over, an alias line to pass over with a last
    // line lacking its newline, an inet line without netmask, and no inet line. In the third, the
    // complete second line is not used as a substitute: both values stay 0.0.0.0.
    struct row {
        char const* file;
        char const* address;
        char const* netmask;
    } rows[] = {
        {"inet6 fe80::1/64\ninet 10.1.1.1 netmask 255.255.255.0\n", "10.1.1.1", "255.255.255.0"},
        {"inet 10.2.2.2 netmask 255.0.0.0 alias\ninet 10.1.1.1   netmask   255.255.0.0", "10.1.1.1",
         "255.255.0.0"},
        {"inet 10.1.1.1\ninet 10.3.3.3 netmask 255.0.0.0\n", "0.0.0.0", "0.0.0.0"},
        {"# nothing\n", "0.0.0.0", "0.0.0.0"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.file);
        write_file("/etc/ifconfig.lt0", r.file);
        ip_config c;
        // The name is the input that selects /etc/ifconfig.lt0; the call fills in the rest.
        c.name = "lt0";
        ASSERT_TRUE(store.get_iface_config(c));
        EXPECT_EQ(c.address.get_address_str(), r.address);
        EXPECT_EQ(c.netmask.get_address_str(), r.netmask);
        // The mode comes from rc.conf, where SetUp left dhclient=NO.
        EXPECT_EQ(c.mode, 0);
    }
    // A commented switch counts as absent, and an absent switch means mode 0, the same as NO.
    struct mode_row {
        char const* rc;
        int mode;
    } modes[] = {{"dhclient=YES\n", 2}, {"#dhclient=YES\ndhclient=NO\n", 0}, {"#dhclient=YES\n", 0}, {"", 0}};
    for (auto const& m : modes) {
        write_file("/etc/rc.conf", m.rc);
        ip_config c;
        c.name = "lt0";
        ASSERT_TRUE(store.get_iface_config(c));
        EXPECT_EQ(c.mode, m.mode) << m.rc;
    }
}

TEST_F(NetConfig, SettingAnInterface) {
    ip_config c;
    c.name = "lt0";
    c.address = "10.4.4.4";
    c.netmask = "255.255.255.0";

    // Its file must exist; nothing else changes then.
    EXPECT_FALSE(store.set_iface_config(c));
    // The interface file has to be checked before rc.conf is touched, otherwise a failed call
    // would still move the dhclient line.
    EXPECT_EQ(read("/etc/rc.conf"), rc_conf_text);
    EXPECT_FALSE(exists("/etc/ifconfig.lt0"));

    write_file("/etc/ifconfig.lt0", "inet 10.1.1.1 netmask 255.0.0.0\n");
    ASSERT_TRUE(store.set_iface_config(c));
    EXPECT_EQ(read("/etc/ifconfig.lt0"), "inet 10.4.4.4 netmask 255.255.255.0\n");
    std::string rc = read("/etc/rc.conf");
    // "dhclient=NO\n" is 12 characters long. The first match sitting exactly 12 from the end
    // proves that the old line in the middle was removed, not merely joined by a second one.
    EXPECT_EQ(rc.substr(rc.size() - 12), "dhclient=NO\n");
    EXPECT_EQ(rc.find("dhclient=NO"), rc.size() - 12) << "one switch line";
    EXPECT_FALSE(exists("/etc/dhclient.conf"));

    // DHCP: the switch and the client's file, which names the interface.
    c.address = "0.0.0.0";
    c.mode = 2;
    ASSERT_TRUE(store.set_iface_config(c));
    EXPECT_EQ(read("/etc/ifconfig.lt0"), "inet 10.4.4.4 netmask 255.255.255.0\n") << "untouched";
    EXPECT_NE(read("/etc/rc.conf").find("dhclient=YES\n"), std::string::npos);
    // The host name sent is the one the running system reports, not the hostname="old" of rc.conf.
    // tr strips the newline that would otherwise break the quoted string.
    EXPECT_EQ(read("/etc/dhclient.conf"),
              "send host-name \"" + run("hostname | tr -d '\\n'") + "\";\nlease {\n\tinterface \"lt0\";\n}\n");
    ip_config back;
    back.name = "lt0";
    store.get_iface_config(back);
    EXPECT_EQ(back.mode, 2);
    // The static address is still read from the interface file in DHCP mode, because switching to
    // DHCP did not rewrite it.
    EXPECT_EQ(back.address.get_address_str(), "10.4.4.4");

    ::unlink("/etc/dhclient.conf");
    // Mode 3 turns the same switch on but writes no client file. The file was deleted just before,
    // so its absence shows that this call did not create it.
    c.mode = 3;
    ASSERT_TRUE(store.set_iface_config(c));
    EXPECT_NE(read("/etc/rc.conf").find("dhclient=YES\n"), std::string::npos);
    EXPECT_FALSE(exists("/etc/dhclient.conf"));
}

// The name becomes part of a path under /etc, so slashes and dots could lead to another file.
// Setting is refused for each bad name, while reading succeeds and gives a zero address.
TEST_F(NetConfig, InterfaceNamesMustBeInterfaceNames) {
    write_file("/etc/ifconfig.lt0", "inet 10.1.1.1 netmask 255.0.0.0\n");
    std::string const passwd = read("/etc/passwd");
    for (char const* name : {"../passwd", "/../../etc/passwd", "..", ".", "", "a/b", "lt0 x",
                             "sixteen-chars-xx"}) {
        SCOPED_TRACE(name);
        ip_config c;
        c.name = name;
        c.address = "10.4.4.4";
        c.netmask = "255.255.255.0";
        // With mode 2 a name that slipped through would also leave traces in rc.conf and
        // dhclient.conf, which are checked after the loop.
        c.mode = 2;
        EXPECT_FALSE(store.set_iface_config(c));
        EXPECT_TRUE(store.get_iface_config(c));
        EXPECT_EQ(c.address.get_address_str(), "0.0.0.0");
    }
    EXPECT_EQ(read("/etc/passwd"), passwd);
    EXPECT_EQ(read("/etc/rc.conf"), rc_conf_text);
    EXPECT_FALSE(exists("/etc/dhclient.conf"));
    // Fifteen characters are accepted and the sixteen in the list above are not, matching the
    // usual 16-byte interface name with its terminator.
    EXPECT_TRUE(net_config::valid_interface_name("fifteen-chars-x"));
}

// ---------------------------------------------------------------- routes

std::vector<std::string> slots(lum::configs::agent& a) {
    // Reads the elements directly, not through the store, so that gaps and leftovers show.
    // Elements count from 0, whereas del_route_config counts rules from 1.
    std::vector<std::string> v;
    for (int i = 0; i < 5; ++i)
        v.push_back(a.get(("net-config-route-c-" + std::to_string(i)).c_str())->peek());
    return v;
}

route_config rule(int type, char const* destination, char const* gateway) {
    route_config r;
    r.type = type;
    r.destination = destination;
    r.netmask = "255.255.255.0";
    r.gateway = gateway;
    return r;
}

// Deleting closes the gap. With five rules stored and rule 2 deleted, rules 3, 4 and 5 move down
// one slot and the last slot becomes empty. Numbers 0 and 6 are out of range and leave the rules
// as they were.
TEST_F(NetConfig, RouteRulesFillDeleteAndMoveDown) {
    struct row {
        int stored;
        int deleted;
        bool ok;
        std::vector<int> left;   // numbers of the rules that remain, in slot order
    } rows[] = {
        {3, 1, true, {2, 3}}, {5, 2, true, {1, 3, 4, 5}}, {5, 5, true, {1, 2, 3, 4}},
        {2, 0, false, {1, 2}}, {2, 6, false, {1, 2}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::to_string(r.stored) + " del " + std::to_string(r.deleted));
        for (int i = 0; i < 5; ++i)
            agent.get(("net-config-route-c-" + std::to_string(i)).c_str())->set("");
        for (int i = 1; i <= r.stored; ++i) {
            route_config x = rule(i % 2, ("10.0." + std::to_string(i) + ".0").c_str(), "192.168.1.1");
            ASSERT_TRUE(store.set_route_config(x));
        }
        EXPECT_EQ(store.del_route_config(r.deleted), r.ok);
        std::vector<std::string> expected;
        for (int n : r.left)
            expected.push_back(std::to_string(n % 2) + ";10.0." + std::to_string(n) +
                               ".0;255.255.255.0;192.168.1.1");
        // Pads with empty strings, so slots past the remaining rules must have been cleared.
        expected.resize(5);
        EXPECT_EQ(slots(agent), expected);
    }
    // The last row leaves two rules in five slots, so the five tries below cannot all succeed and
    // their results are not checked. What matters is that a further one is refused.
    route_config sixth = rule(0, "10.9.9.9", "10.0.0.1");
    for (int i = 0; i < 5; ++i)
        store.set_route_config(sixth);
    EXPECT_FALSE(store.set_route_config(sixth));
}

// Reading has a side effect: a value with a missing field or an address that does not resolve is
// erased from its element, while a complete one stays as written.
TEST_F(NetConfig, StoredRulesReadBackOrAreErased) {
    struct row {
        char const* value;
        bool kept;
    } rows[] = {
        {"1;10.0.0.0;255.0.0.0;192.168.1.1", true},
        {"1;10.0.0.0;;192.168.1.1", false},
        {";10.0.0.0;255.0.0.0;192.168.1.1", false},
        {"1;10.0.0.0;255.0.0.0;", false},
        {"1;10.0.0.0;255.0.0.0", false},
        {"0;nosuch.invalid;255.0.0.0;192.168.1.1", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.value);
        // Slot 2 is used with the slots before it empty, so the reader must not stop at the first
        // empty one.
        agent.get("net-config-route-c-2")->set(r.value);
        std::list<route_config*> rules;
        ASSERT_TRUE(store.get_route_config(rules));
        // Has to be an ASSERT, since front() on an empty list below would be undefined.
        ASSERT_EQ(rules.size(), r.kept ? 1u : 0u);
        if (r.kept) {
            route_config const& got = *rules.front();
            EXPECT_EQ(got.type, 1);
            EXPECT_EQ(got.destination.get_address_str(), "10.0.0.0");
            EXPECT_EQ(got.netmask.get_address_str(), "255.0.0.0");
            EXPECT_EQ(got.gateway.get_address_str(), "192.168.1.1");
        }
        net_config::route_config_cleanup(rules);
        EXPECT_TRUE(rules.empty());
        EXPECT_EQ(slots(agent)[2], r.kept ? r.value : "");
    }
}

TEST_F(NetConfig, TimeZoneNames) {
    // The entry put in beforehand must be gone afterwards: the list is replaced, not extended.
    std::list<char const*> names{"stale"};
    ASSERT_TRUE(net_config::get_timezones(names));
    ASSERT_EQ(names.size(), 7u);
    EXPECT_STREQ(names.front(), "Australia - ACT/NSW/VIC");
    EXPECT_STREQ(names.back(), "New Zealand");
}

// ---------------------------------------------------------------- read_line

TEST_F(NetConfig, LineReaderPiecesAndEnds) {
    // Blank lines and carriage returns vanish, and a last line without newline still counts. A
    // line of 600 comes out as 511 and 89. The last row totals over 511 characters, yet its second
    // line must not be cut where a piece could end.
    struct row {
        std::string text;
        std::vector<std::string> lines;
    } rows[] = {
        {"a\nb\r\n\n\nc", {"a", "b", "c"}},
        {std::string(600, 'x') + "\ny\n", {std::string(511, 'x'), std::string(89, 'x'), "y"}},
        {"", {}},
        {"\r\n\r\n", {}},
        {std::string(300, 'p') + "\n" + std::string(300, 'q') + "\n", {std::string(300, 'p'), std::string(300, 'q')}},
    };
    for (auto const& r : rows) {
        write_file("/tmp/lines", r.text);
        int fd = ::open("/tmp/lines", O_RDONLY);
        char* line = nullptr;
        std::vector<std::string> got;
        // Anything other than 1 ends the loop. The text is copied into got before the next call
        // can change what line points to.
        while (lum::tcpip::read_line(fd, &line) == 1)
            got.push_back(line);
        ::close(fd);
        EXPECT_EQ(got, r.lines) << r.text.substr(0, 20);
    }
}

}  // namespace
