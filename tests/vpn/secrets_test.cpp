// The PPP secrets files and the name servers of a PPP link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/zel/interface/data.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/ppp/update_dns.h"
#include "support/device.h"

namespace {

using qv::zel::ppp::password_entry;
using qv::zel::ppp::password_handler;
using lum::test::read_file;

constexpr int chap = password_entry::chap;
constexpr int pap = password_entry::pap;
constexpr int reverse = password_entry::reverse;

password_entry entry(char const* client, char const* server, char const* secret, int flags,
                     bool enabled = true) {
    password_entry e;
    e.enabled = enabled;
    e.client = client;
    e.server = server;
    e.secret = secret;
    e.flags = flags;
    return e;
}

std::string chap_file() { return read_file(password_handler::chap_file); }
std::string pap_file() { return read_file(password_handler::pap_file); }

// Gives 0 when the file cannot be looked at, so a missing file fails the comparison with 0700. The
// mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
// type.
mode_t mode_of(char const* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Secrets, TheLinesOfEachEntryByItsFlags) {
    // CHAP and PAP each choose a file; reverse adds a line with the two names swapped and writes
    // nothing when it stands alone. An empty name becomes a bare *, which matches any, while an
    // empty secret stays a quoted empty string. Backslashes go out as they came in.
    struct row {
        int line;
        password_entry e;
        std::string chap, pap;
    } const rows[] = {
        {__LINE__, entry("alice", "vpn1", "s3cret", chap | reverse),
         "\"alice\" \"vpn1\" \"s3cret\" *\n\"vpn1\" \"alice\" \"s3cret\" *\n", ""},
        {__LINE__, entry("", "", "pw", chap | pap), "* * \"pw\" *\n", "* * \"pw\" *\n"},
        {__LINE__, entry("bob", "t1", "", pap), "", "\"bob\" \"t1\" \"\" *\n"},
        {__LINE__, entry("bob", "t1", "x", 0), "", ""},
        {__LINE__, entry("bob", "t1", "x", reverse), "", ""},
        {__LINE__, entry("bob", "t1", "x", chap | pap | reverse, false), "", ""},
        {__LINE__, entry("CORP\\\\bob", "t1", "p;w", chap | pap | reverse),
         "\"CORP\\\\bob\" \"t1\" \"p;w\" *\n\"t1\" \"CORP\\\\bob\" \"p;w\" *\n",
         "\"CORP\\\\bob\" \"t1\" \"p;w\" *\n\"t1\" \"CORP\\\\bob\" \"p;w\" *\n"},
    };
    for (auto const& r : rows) {
        password_handler h;
        password_entry e = r.e;
        h.register_entry(&e);
        h.rebuild_files();
        // Both files are compared in each row, also where no line is expected: a rebuild must
        // clear what the row before left.
        EXPECT_EQ(chap_file(), r.chap) << "row at line " << r.line;
        EXPECT_EQ(pap_file(), r.pap) << "row at line " << r.line;
    }
}

TEST(Secrets, BothFilesAreWrittenWholeInRegistrationOrderWithMode0700) {
    ::chmod(password_handler::chap_file, 0644);
    // A handler without entries still rewrites both files. The CHAP file has just been widened to
    // 0644, since the mode given when a file is opened applies only if it is created; an existing
    // file needs its mode set explicitly.
    password_handler none;
    none.rebuild_files();
    EXPECT_EQ(chap_file(), "");
    EXPECT_EQ(pap_file(), "");
    EXPECT_EQ(mode_of(password_handler::chap_file), 0700u);
    EXPECT_EQ(mode_of(password_handler::pap_file), 0700u);

    password_handler h;
    password_entry first = entry("u1", "t1", "p1", chap | pap | reverse);
    // Registered between the two others though disabled: it has no lines yet but keeps its place,
    // so once enabled its line comes before that of u3.
    password_entry off = entry("u2", "t2", "p2", chap | pap, false);
    password_entry third = entry("u3", "serial1", "p3", chap);
    for (auto* e : {&first, &off, &third})
        h.register_entry(e);
    h.rebuild_files();
    EXPECT_EQ(chap_file(),
              "\"u1\" \"t1\" \"p1\" *\n\"t1\" \"u1\" \"p1\" *\n\"u3\" \"serial1\" \"p3\" *\n");
    EXPECT_EQ(pap_file(), "\"u1\" \"t1\" \"p1\" *\n\"t1\" \"u1\" \"p1\" *\n");
    // A change of an entry shows at the next rewrite; an entry that goes
    // takes its lines with it.
    off.enabled = true;
    // Takes the entry out by its address. The files stay as they are until the rebuild that
    // follows.
    h.unregister_entry(&first);
    h.rebuild_files();
    EXPECT_EQ(chap_file(), "\"u2\" \"t2\" \"p2\" *\n\"u3\" \"serial1\" \"p3\" *\n");
    EXPECT_EQ(pap_file(), "\"u2\" \"t2\" \"p2\" *\n");
}

TEST(Secrets, AnEntryThatWouldBreakItsLineIsNotWritten) {
    using namespace std::string_literals;
    // A double quote ends the field early and a line feed starts a new line, so each of these
    // values would change what pppd reads. The whole entry is then left out, in both files and in
    // both directions, and nothing is escaped.
    struct row {
        int line;
        password_entry bad;
    } const rows[] = {
        // would add a line that accepts any peer with any password
        {__LINE__, entry("bob\"\n* * \"x", "serial1", "pw", chap | pap | reverse)},
        {__LINE__, entry("bob", "ser\"ial1", "pw", chap)},
        {__LINE__, entry("bob", "serial1", "pw\" *\n* * \"", chap)},
        {__LINE__, entry("bob\r", "serial1", "pw", chap)},
        {__LINE__, entry("bob", "serial1", "", chap)},
    };
    for (auto const& r : rows) {
        password_handler h;
        password_entry before = entry("u1", "t1", "p1", chap | pap);
        password_entry bad = r.bad;
        // The fifth row gets its secret here because entry() takes C strings, which would end at
        // the NUL and leave a harmless "p". The s suffix keeps all three characters.
        if (r.line == rows[4].line)
            bad.secret = "p\0w"s;   // a NUL inside
        password_entry after = entry("u3", "t3", "p3", chap | pap);
        // The bad entry stands in the middle: it is number 2 in the message, and the lines before
        // and after it must still be written.
        for (auto* e : {&before, &bad, &after})
            h.register_entry(e);
        testing::internal::CaptureStdout();
        h.rebuild_files();
        std::string const said = testing::internal::GetCapturedStdout();
        std::string const whole = "\"u1\" \"t1\" \"p1\" *\n\"u3\" \"t3\" \"p3\" *\n";
        EXPECT_EQ(chap_file(), whole) << "row at line " << r.line;
        EXPECT_EQ(pap_file(), whole) << "row at line " << r.line;
        // One message for each entry and rebuild, even for the first row, whose flags ask for four
        // lines. It gives the entry's number, not the name or the secret, so neither reaches the
        // output.
        EXPECT_EQ(said,
                  "PPP: credential 2 not written: a name or password holds a double quote, CR, "
                  "LF or NUL\n")
            << "row at line " << r.line;
    }
}

TEST(Secrets, TwoThreadsRebuildingAtOnceLeaveWholeFiles) {
    password_handler h;
    std::vector<password_entry> entries;
    entries.reserve(20);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        std::string const n = std::to_string(i);
        entries.push_back(entry(("user" + n).c_str(), ("t" + n).c_str(), "secret", chap));
        expected += "\"user" + n + "\" \"t" + n + "\" \"secret\" *\n";
    }
    // Registered once the vector is complete. The handler keeps the addresses, so an element that
    // moved as the vector grew would leave it with a stale one.
    for (auto& e : entries)
        h.register_entry(&e);
    // One rebuild before the threads start, so that the reader cannot meet the lines an earlier
    // test left, which it would take for a mixed file.
    h.rebuild_files();
    auto rebuild = [&h] {
        for (int i = 0; i < 300; ++i)
            h.rebuild_files();
    };
    std::thread a(rebuild), b(rebuild);
    bool whole = true;
    for (int i = 0; i < 300 && whole; ++i) {
        std::string const text = chap_file();
        // a reader may see the file truncated for the next rewrite, never mixed
        whole = text.empty() || expected.compare(0, text.size(), text) == 0;
    }
    a.join();
    b.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(chap_file(), expected);
}

// ---------------------------------------------------------------- name servers

using qv::zel::interface::data;

struct dns_fixture : ::testing::Test {
    lum::configs::agent agent{"/tmp/dns-test/zel", 3, 5000, true, false, true};
    data entry{qv::zel::interface::interfaces(20), "t1", "ppp20",
               qv::zel::interface::interface_class::vpn, false, agent};
    // The pauses that were asked for, in microseconds. They are noted here and not waited for.
    std::vector<unsigned long> pauses;
    void SetUp() override {
        qv::zel::ppp::set_update_dns_pause([this](unsigned long us) { pauses.push_back(us); });
    }
    void TearDown() override {
        // The hook installed by SetUp() refers to this fixture and is held outside it, so it must
        // be replaced before the fixture goes.
        qv::zel::ppp::set_update_dns_pause([](unsigned long) {});
        std::remove("/var/run/ppp20.resolv");
    }
};

TEST_F(dns_fixture, ServersOfTheResolverFile) {
    struct row {
        int line;
        std::string text;
        std::string first, second;   // "unset": invalid; "keep": unchanged
    } const rows[] = {
        {__LINE__,
         "nameserver 10.0.0.1\n#nameserver 10.0.0.9\nnameserver 10.0.0.2 # two\n"
         "nameserver 10.0.0.3\n",
         "10.0.0.1", "10.0.0.2"},
        {__LINE__, "nameserver 10.0.0.1\n", "10.0.0.1", "keep"},
        {__LINE__, "nameserver\nnameserver 10.0.0.2\n", "unset", "10.0.0.2"},
        {__LINE__, "   nameserver 10.0.0.5\n", "10.0.0.5", "keep"},
        {__LINE__, "\tnameserver\t10.0.0.6#x\n", "10.0.0.6", "keep"},
        {__LINE__, "nameserver dns.example.com\n", "unset", "keep"},
        {__LINE__, "nameserver localhost\nnameserver 10.0.0.2\n", "unset", "10.0.0.2"},
        {__LINE__, "\nnameserver 10.0.0.1\r\nnameserver 10.0.0.2\r\n", "10.0.0.1", "10.0.0.2"},
        {__LINE__, "nameserver 10.0.0.1", "keep", "keep"},   // no line end
        {__LINE__, "search example\n", "keep", "keep"},
        {__LINE__, "nameserver 10.0.0.256\n", "unset", "keep"},
    };
    for (auto const& r : rows) {
        entry.dns_servers[0].set_address(0x08080808ul);
        entry.dns_servers[1].set_address(0x08080404ul);
        // The stream is a temporary, closed at the end of this statement; the text is therefore in
        // the file before update_dns() reads it.
        std::ofstream("/var/run/ppp20.resolv", std::ios::trunc) << r.text;
        qv::zel::ppp::update_dns(&entry);
        auto expect = [&](lum::tcpip::address const& a, std::string const& want, char const* kept) {
            if (want == "unset")
                EXPECT_FALSE(a.is_valid_and_nonzero()) << "row at line " << r.line;
            else
                EXPECT_EQ(a.get_address_str(), want == "keep" ? kept : want)
                    << "row at line " << r.line;
        };
        expect(entry.dns_servers[0], r.first, "8.8.8.8");
        expect(entry.dns_servers[1], r.second, "8.8.4.4");
    }
    // A file that is there costs no pause, even when no server can be taken from it.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(dns_fixture, AMissingFileCostsTwoPausesAndChangesNothing) {
    entry.dns_servers[0].set_address(0x08080808ul);
    qv::zel::ppp::update_dns(&entry);
    EXPECT_EQ(pauses, (std::vector<unsigned long>{1000000, 1000000}));
    EXPECT_EQ(entry.dns_servers[0].get_address_str(), "8.8.8.8");
}

TEST(ResolverText, NoNameIsLookedUp) {
    // A name that only a lookup could answer: no address, no waiting.
    auto const found = qv::zel::ppp::read_resolver("nameserver printer.invalid\n");
    // The line counts as found although it gives no address. That is the difference between
    // "unset" and "keep" in the table above. Names under .invalid are reserved and never resolve.
    EXPECT_EQ(found.found, 1);
    EXPECT_FALSE(found.servers[0].is_valid_and_nonzero());
}

}  // namespace
