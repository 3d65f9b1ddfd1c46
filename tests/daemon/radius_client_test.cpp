// The RADIUS client: the dictionary format, the hidden password, and whole
// exchanges with Debian's freeradius, radclient and a python3 responder
// that answers with malformed packets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "daemon/radius_support.h"
#include "qv/zel/radius/address.h"
#include "qv/zel/radius/client.h"
#include "qv/zel/radius/dictionary.h"
#include "qv/zel/radius/packet.h"

namespace {

using namespace qv::zel::radius;
namespace rt = lum::test::radius;

// Scratch directory for the dictionary files that the first tests write. The name main is reused
// from row to row and from test to test, so a test has to write its own main before calling
// dict_init.
std::string const dict_dir = "/tmp/radius-dict";

void write_dict(std::string const& name, std::string const& text) {
    std::filesystem::create_directories(dict_dir);
    rt::write_file(dict_dir + "/" + name, text, 0644);
}

// ------------------------------------------------------------ dictionary

struct dict_row {
    // Source line of the row, printed on failure so that the failing entry can be found in a table
    // whose rows share one set of checks.
    int line;
    char const* text;
    bool ok;
    char const* error;   // part of the message when refused
};

TEST(RadiusDictionary, ReadsOrRefusesEachLineKind) {
    dict_row const rows[] = {
        {__LINE__, "ATTRIBUTE User-Name 1 string\n", true, ""},
        {__LINE__, "# comment\n\nATTRIBUTE A 0x1f integer\nATTRIBUTE B 017 ipaddr\n", true, ""},
        {__LINE__, "ATTRIBUTE A 1 float\n", false, "Invalid type on line 1"},
        {__LINE__, "ATTRIBUTE A 1\n", false, "radauth: Invalid attribute on line 1"},
        {__LINE__, "ATTRIBUTE A 1x string\n", false, "Invalid attribute on line 1"},
        {__LINE__, "ATTRIBUTE A234567890123456789012345678901234567890 1 string\n", false,
         "Invalid name length on line 1"},
        {__LINE__, "ATTRIBUTE A 1 string has_tag,len+=2,encrypt=1\n", true, ""},
        {__LINE__, "ATTRIBUTE A 1 string len+=x\n", false, "Invalid attribute length"},
        {__LINE__, "ATTRIBUTE A 1 string foo=1\n", false, "invalid option foo=1 on line 1"},
        {__LINE__, "ATTRIBUTE A 1 string Nobody\n", false, "unknown vendor Nobody on line 1"},
        {__LINE__, "ATTRIBUTE A 1 string has_tag,,x\n", false, "unknown vendor  on line 1"},
        {__LINE__, "VENDOR Acme 9\nATTRIBUTE A 1 string vendor=Acme\n", true, ""},
        {__LINE__, "VENDOR Acme\n", false, "Invalid vendor entry on line 1"},
        {__LINE__, "VALUE Service-Type Admin\n", false, "Invalid value entry on line 1"},
        {__LINE__, "\n\nVALUE Service-Type Admin six\n", false, "Invalid value entry on line 3"},
        {__LINE__, "ATTRIB_NMC Usr-One 1 integer\n", true, ""},
        {__LINE__, "$INCLUDE missing\n", false, "Couldn't open dictionary"},
        {__LINE__, "$INCLUDE self\n", false, "nested too deeply"},
        {__LINE__, "$INCLUDE many\n", false, "too many files"},
        {__LINE__, "$INCLUDE /dev/zero\n", false, "Couldn't open dictionary: /dev/zero"},
        {__LINE__, "$INCLUDE\n", false, "Invalid $INCLUDE on line 1"},
        {__LINE__, "BEGIN-VENDOR x\nATTRIBUTE A 1 string\n", true, ""},
    };
    // Includes itself, so reading it can end only through the nesting limit.
    write_dict("self", "$INCLUDE self\n");
    write_dict("leaf", "ATTRIBUTE Leaf 1 string\n");
    std::string many;
    // The includes stand side by side rather than inside one another, so the depth stays small and
    // the limit on the number of files is what stops the read, even though the same file is named
    // again and again.
    for (int i = 0; i < file_limit + 1; ++i)
        many += "$INCLUDE leaf\n";
    write_dict("many", many);
    for (auto const& row : rows) {
        write_dict("main", row.text);
        // A fresh dictionary for each row, since entries kept from an accepted row would spoil the
        // check below that a refusal leaves no attributes.
        dictionary d;
        EXPECT_EQ(d.dict_init(dict_dir, "main"), row.ok) << "row " << row.line;
        EXPECT_NE(d.last_error().find(row.error), std::string::npos)
            << "row " << row.line << ": " << d.last_error();
        // A refusal discards what was already read. The row that includes many shows it: Leaf is
        // defined there by the includes ahead of the one that goes over the limit, yet no
        // attribute may remain.
        if (!row.ok) {
            EXPECT_TRUE(d.attributes().empty()) << "row " << row.line;
        }
    }
}

TEST(RadiusDictionary, NumbersOptionsVendorsAndIncludes) {
    write_dict("extra", "VALUE Service-Type Administrative-User 6\nATTRIBUTE Old 1036 integer\n"
                        "ATTRIBUTE Other 221 string\n");
    write_dict("main", "VENDOR Acme 0x2a\nATTRIBUTE Service-Type 6 integer\n"
                       "ATTRIBUTE Acme-Thing 3 string Acme\nATTRIBUTE Tunnel 69 string has_tag,encrypt=1\n"
                       "ATTRIB_NMC Usr-One 0x99 integer\n$INCLUDE extra\n");
    dictionary d;
    // The absolute file name wins over the directory argument, which does not exist here. The
    // relative $INCLUDE extra is still found, so it is looked up beside the file that includes it
    // and not in /nowhere.
    ASSERT_TRUE(d.dict_init("/nowhere", dict_dir + "/main")) << d.last_error();
    ASSERT_NE(d.dict_attrfind("Acme-Thing"), nullptr);
    // The vendor's number goes into the upper 16 bits and the attribute's own into the lower ones:
    // Acme is 0x2a, that is 42, so attribute 3 becomes 42 * 65536 + 3 = 2752515. This keeps it
    // apart from the standard attribute 3.
    EXPECT_EQ(d.dict_attrfind("Acme-Thing")->number, (42u << 16) | 3u);
    EXPECT_EQ(d.dict_attrget((usr_vendor << 16) | 0x99)->name, "Usr-One");
    // No VENDOR line in main or extra names this vendor, so the dictionary has to supply the entry
    // itself for ATTRIB_NMC attributes to belong to.
    ASSERT_NE(d.dict_vendor(usr_vendor), nullptr);
    EXPECT_EQ(d.dict_vendor(usr_vendor)->name, "USR");
    EXPECT_TRUE(d.dict_attrfind("Tunnel")->has_tag);
    EXPECT_EQ(d.dict_attrfind("Tunnel")->encrypt, 1);
    // The value comes from extra while its attribute is defined in main. It is found through the
    // attribute's name in both directions, by value name here and by number in the next check.
    EXPECT_EQ(d.dict_valfind("Administrative-User", "Service-Type")->number, 6u);
    EXPECT_EQ(d.dict_valget(6, "Service-Type")->name, "Administrative-User");
    // Some numbers are changed while reading: 1036 in the file is stored as 500, and 221 as 1031.
    // Code that compares attribute numbers has to use the stored ones.
    EXPECT_EQ(d.dict_attrfind("Old")->number, 500u);
    EXPECT_EQ(d.dict_attrfind("Other")->number, 1031u);
    d.dict_free();
    EXPECT_EQ(d.dict_attrfind("Old"), nullptr);
}

TEST(RadiusDictionary, TheDevicesOwnDefinesTheLoginAttributes) {
    dictionary d;
    ASSERT_TRUE(d.dict_init("/etc", "dictionary")) << d.last_error();
    std::pair<char const*, value_type> const wanted[] = {
        {"User-Name", value_type::string},     {"User-Password", value_type::string},
        {"NAS-IP-Address", value_type::ipaddr}, {"NAS-Port", value_type::integer},
        {"Service-Type", value_type::integer}, {"Message-Authenticator", value_type::string}};
    // Runs parallel to the table above, entry by entry. The loop takes its bound from that table,
    // so a new attribute there needs its number here as well, or the loop reads past the end of
    // this array.
    std::uint32_t number[] = {1, 2, 4, 5, 6, 80};
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        auto const* a = d.dict_attrfind(wanted[i].first);
        ASSERT_NE(a, nullptr) << wanted[i].first;
        EXPECT_EQ(a->number, number[i]);
        EXPECT_EQ(a->type, wanted[i].second);
    }
}

TEST(RadiusPairs, AttributeLinesOfTheCaller) {
    dictionary d;
    ASSERT_TRUE(d.dict_init("/etc", "dictionary"));
    struct row {
        int line;
        char const* text;
        bool ok;
        char const* error;
        // Number of pairs in the list after the call, for refused texts too. In the last row the
        // first NAS-Port was complete before the missing comma was noticed, so one pair stays; the
        // return value, not the size of the list, tells whether the text was good.
        std::size_t pairs;
    };
    // For an unexpected character the message gives its code in hex: 0x3f is the question mark in
    // place of an operator, 0x4e the N of the second NAS-Port where a comma or the end was due.
    row const rows[] = {
        {__LINE__, "Service-Type = Administrative-User, Reply-Message := \"a \\\"b\\\" c\"", true,
         "", 2},
        {__LINE__, "NAS-Port = 0x10, Framed-IP-Address = 10.1.2.3", true, "", 2},
        {__LINE__, "", true, "", 0},
        {__LINE__, "Nope = 1", false, "Unknown attribute \"Nope\"", 0},
        {__LINE__, "Service-Type = Sideways", false, "Unknown value \"Sideways\" for attribute Service-Type", 0},
        {__LINE__, "Service-Type =", false, "Got end of line while still parsing last attribute", 0},
        {__LINE__, "Service-Type", false, "Got end of line while still parsing last attribute", 0},
        {__LINE__, "Service-Type ? 1", false, "(0x3f)", 0},
        {__LINE__, "NAS-Port = 1 NAS-Port = 2", false, "(0x4e)", 1},
    };
    for (auto const& r : rows) {
        pair_list out;
        std::string error;
        EXPECT_EQ(userparse(d, r.text, out, error), r.ok) << "row " << r.line;
        EXPECT_NE(error.find(r.error), std::string::npos) << "row " << r.line << ": " << error;
        EXPECT_EQ(out.size(), r.pairs) << "row " << r.line;
    }
    pair_list out;
    std::string error;
    ASSERT_TRUE(userparse(d, "Service-Type = NAS-Prompt-User, Reply-Message = \"x\\\"y\", "
                             "Framed-IP-Address = 10.1.2.3", out, error));
    EXPECT_EQ(out[0].lvalue, 7u);
    EXPECT_EQ(out[1].strvalue, "x\"y");
    EXPECT_EQ(out[2].lvalue, 0x0A010203u);
}

// ------------------------------------------------------------ password hiding

// RFC 2865 section 5.2 computed with OpenSSL's MD5.
std::vector<std::uint8_t> oracle_hide(std::string const& pw, std::string const& s,
                                      authenticator const& ra) {
    std::vector<std::uint8_t> p(pw.begin(), pw.end());
    // Rounds up to whole blocks of 16 and pads with zeros: 17 characters give (17 + 15) / 16 * 16
    // = 32. An empty password would round to 0, so the maximum keeps one block for it.
    p.resize(std::max<std::size_t>(16, (p.size() + 15) / 16 * 16), 0);
    std::vector<std::uint8_t> c;
    std::vector<std::uint8_t> prev(ra.begin(), ra.end());
    for (std::size_t i = 0; i < p.size(); i += 16) {
        // The pad for a block is the MD5 of the secret followed by the previous 16 bytes of
        // output; the first block has no predecessor and takes the request authenticator instead.
        std::vector<std::uint8_t> in(s.begin(), s.end());
        in.insert(in.end(), prev.begin(), prev.end());
        unsigned char b[16];
        unsigned int n = 16;
        EVP_Digest(in.data(), in.size(), b, &n, EVP_md5(), nullptr);
        for (int j = 0; j < 16; ++j)
            c.push_back(p[i + j] ^ b[j]);
        // The chain goes on with the hidden bytes, not with the plain ones or the digest. Using
        // either of those would still agree for the first block and differ from the second on.
        prev.assign(c.end() - 16, c.end());
    }
    return c;
}

TEST(RadiusPassword, HiddenInChainedBlocks) {
    authenticator ra;
    for (std::size_t i = 0; i < ra.size(); ++i)
        ra[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Lengths on both sides of the block boundaries: up to 16 characters fill one block, 17 to 32
    // two, 40 three and 63 four. The empty password still has to come out as one block.
    for (std::size_t length : {0, 1, 15, 16, 17, 20, 32, 40, 63}) {
        std::string const pw(length, 'p');
        std::uint8_t out[password_limit];
        std::size_t n = rad_pwencode(pw, out, "secret", ra);
        auto expected = oracle_hide(pw, "secret", ra);
        ASSERT_EQ(n, expected.size()) << length;
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), expected) << length;
    }
}

// Two requests with the same authenticator and secret would use the same pad for the first
// password block, and combining the two hidden blocks with XOR would cancel it.
TEST(RadiusPassword, RequestAuthenticatorsAreNotRepeated) {
    authenticator a, b;
    ASSERT_TRUE(random_vector(a));
    ASSERT_TRUE(random_vector(b));
    EXPECT_NE(a, b);
}

// ------------------------------------------------------------ exchanges

std::atomic<int> waits{0};
// Takes the place of the wait for an answer. Returning false reports that nothing came, so the
// client goes through its re-sends at once instead of sitting out the real time.
bool no_answer_wait(int, int milliseconds) {
    EXPECT_EQ(milliseconds, answer_wait_ms);
    ++waits;
    return false;
}

// A UDP socket on 127.0.0.1 that only counts what arrives.
class sink {
public:
    sink() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // The port is left at 0, so the kernel picks a free one at bind; getsockname then reads
        // back which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~sink() { ::close(fd_); }
    int port() const { return port_; }
    // Takes the queued datagrams off the socket without blocking and stops when none is left, so a
    // second call counts only what came in between.
    int datagrams() const {
        int n = 0;
        char b[4096];
        while (::recv(fd_, b, sizeof b, MSG_DONTWAIT) > 0)
            ++n;
        return n;
    }

private:
    int fd_;
    int port_ = 0;
};

// The tests of this suite share one freeradius, started before the first and deleted after the
// last, so a test must not leave it changed. The answer wait and the dictionary are settings of
// the client outside the fixture, and are put back to their defaults around each test.
class RadiusExchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new rt::freeradius; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ready()) << server_->log();
        set_answer_wait(nullptr);
        set_dictionary(nullptr, nullptr);
    }
    void TearDown() override {
        set_answer_wait(nullptr);
        set_dictionary(nullptr, nullptr);
    }
    static int auth(char const* user, char const* password, char const* server, int& st) {
        return RadiusAuth(user, password, server, rt::secret, nullptr, &st);
    }
    static rt::freeradius* server_;
};
rt::freeradius* RadiusExchange::server_ = nullptr;

TEST_F(RadiusExchange, FreeradiusAcceptsItsUsersWithTheirServiceTypes) {
    // includes passwords of 16, 20 and 40 characters (two and three blocks)
    for (auto const& u : rt::users()) {
        // Reset for each user, so that the type of the previous one cannot pass for an answer to
        // this one.
        int st = -1;
        EXPECT_EQ(auth(u.name, u.password, "127.0.0.1:1812", st), auth_accepted) << u.name;
        EXPECT_EQ(st, u.service_type) << u.name;
    }
    int st = 99;
    EXPECT_EQ(auth("radadmin", "wrong", "127.0.0.1:1812", st), auth_rejected);
    EXPECT_EQ(st, 99) << "a reject leaves the service type alone";
    EXPECT_EQ(auth("nobody-here", "x", "127.0.0.1:1812", st), auth_rejected);
    EXPECT_EQ(auth("pw40", "0123456789abcdef", "127.0.0.1:1812", st), auth_rejected)
        << "only the first block of a long password matched";
}

TEST_F(RadiusExchange, PortFromTheTextTheServiceTableOrTheDefault) {
    // A numeric text is used as it is, and a name is looked up among the services. Both 0 and an
    // unknown name fall back to the second argument; the defaults 7 and 1645 differ from 1812 so
    // that the source of the result shows.
    EXPECT_EQ(getport("1812", 7), 1812);
    EXPECT_EQ(getport("radius", 7), 1812);   // the device's /etc/services
    EXPECT_EQ(getport("0", 7), 7);
    EXPECT_EQ(getport("no-such-service", 1645), 1645);
    for (char const* server : {"127.0.0.1:1812", "127.0.0.1", "127.0.0.1:0", "localhost:1812"}) {
        int st = -1;
        EXPECT_EQ(auth("radadmin", "admin-pass", server, st), auth_accepted) << server;
    }
    int st = -1;
    // The .invalid domain is reserved and does not resolve, so the lookup of the host itself fails
    // and no exchange begins.
    EXPECT_EQ(auth("radadmin", "admin-pass", "no-such-host.invalid:1812", st), auth_bad_server);
}

TEST_F(RadiusExchange, AMissingDictionarySendsNothing) {
    // Stands at the server's address to show that the dictionary is loaded before the first send:
    // a client that sent first and failed afterwards would leave a datagram here.
    sink s;
    set_dictionary(dict_dir.c_str(), "not-there");
    int st = -1;
    std::string const server = "127.0.0.1:" + std::to_string(s.port());
    EXPECT_EQ(auth("radadmin", "admin-pass", server.c_str(), st), auth_no_dictionary);
    EXPECT_EQ(s.datagrams(), 0);
}

TEST_F(RadiusExchange, NoServerFourSendsThenNoAnswer) {
    // An open socket that stays silent. With a closed port the kernel could report an error on the
    // sends, which is a different case from a server that does not answer.
    sink s;
    waits = 0;
    set_answer_wait(&no_answer_wait);
    int st = -1;
    std::string const server = "127.0.0.1:" + std::to_string(s.port());
    lum::test::captured_output out;
    EXPECT_EQ(auth("radadmin", "admin-pass", server.c_str(), st), auth_no_answer);
    // A wait follows each send, the last one included, so both counts come to send_tries.
    EXPECT_EQ(waits.load(), send_tries);
    EXPECT_EQ(s.datagrams(), send_tries);
    EXPECT_NE(out.text().find("Re-sending request."), std::string::npos);
}

TEST_F(RadiusExchange, RadclientGetsTheSameAnswers) {
    for (auto const& u : rt::users()) {
        // Name and password pass through a single-quoted shell word and a printf format, so the
        // test users must not contain quotes, percent signs or backslashes.
        std::string const cmd = std::string("printf 'User-Name = \"") + u.name +
                                "\"\\nUser-Password = \"" + u.password +
                                "\"\\nMessage-Authenticator = 0x00\\n' | radclient -x -S " +
                                server_->secret_file() + " 127.0.0.1:1812 auth 2>&1";
        std::string const out = lum::test::command_output(cmd);
        EXPECT_NE(out.find("Access-Accept"), std::string::npos) << out;
        bool const admin = out.find("Service-Type = Administrative-User") != std::string::npos;
        bool const prompt = out.find("Service-Type = NAS-Prompt-User") != std::string::npos;
        // The -1 for a reply with neither type matches the start value of ours, so an accept
        // without a service type is expected to leave the caller's variable alone.
        int const theirs = admin ? 6 : prompt ? 7 : -1;
        int ours = -1;
        EXPECT_EQ(auth(u.name, u.password, "127.0.0.1:1812", ours), auth_accepted);
        EXPECT_EQ(ours, theirs) << u.name << "\n" << out;
    }
}

// ------------------------------------------------------------ responder

class RadiusResponder : public ::testing::Test {
protected:
    void SetUp() override {
        set_answer_wait(nullptr);
        set_dictionary(nullptr, nullptr);
        rt::write_file("/tmp/radius-responder.secret", rt::secret);
    }
    // Runs the responder in `mode` and one exchange against it; the
    // requests it saw, in hex.
    int run(char const* mode, int& st, std::vector<std::string>& requests,
            char const* user = "someone") {
        // The temporary sink is destroyed at the end of this statement, which closes its socket
        // before the responder binds the same port.
        int const p = sink().port();   // free a moment ago
        std::string const log = "/tmp/radius-responder-" + std::string(mode) + ".log";
        // A marker left by an earlier run in the same mode would end the wait below before the new
        // responder listens, and an old log could add its requests to the count.
        std::remove(log.c_str());
        std::remove((log + ".ready").c_str());
        rt::peer responder({"/usr/bin/python3", lum::test::source_dir() + "/tests/daemon/radius_responder.py",
                            std::to_string(p), mode, "/tmp/radius-responder.secret", log});
        EXPECT_TRUE(lum::test::eventually(
            [&] { return !lum::test::read_file(log + ".ready").empty(); }));
        std::string const server = "127.0.0.1:" + std::to_string(p);
        int r = RadiusAuth(user, "pw", server.c_str(), rt::secret, nullptr, &st);
        std::istringstream lines(lum::test::read_file(log));
        for (std::string l; std::getline(lines, l);)
            requests.push_back(l);
        return r;
    }
};

TEST_F(RadiusResponder, MalformedAnswersGiveDefinedResults) {
    struct row {
        int line;
        char const* mode;
        int result;
        int service_type;   // after the exchange (starts at -1)
        std::size_t requests;
    };
    // An answer that fails its authentication counts as no answer, so the client goes on to send
    // all its tries. A bad length ends the exchange after one request, and a challenge is treated
    // as a reject. Broken attributes do not spoil an otherwise good accept: the service type 6
    // still arrives.
    row const rows[] = {
        {__LINE__, "accept6", auth_accepted, 6, 1},
        {__LINE__, "reject", auth_rejected, -1, 1},
        {__LINE__, "wrong-auth", auth_no_answer, -1, send_tries},
        {__LINE__, "wrong-ma", auth_no_answer, -1, send_tries},
        {__LINE__, "no-ma", auth_accepted, 6, 1},
        {__LINE__, "bad-length", auth_bad_length, -1, 1},
        {__LINE__, "challenge", auth_rejected, -1, 1},
        {__LINE__, "attr-len0", auth_accepted, 6, 1},
        {__LINE__, "attr-len1", auth_accepted, 6, 1},
        {__LINE__, "attr-past-end", auth_accepted, 6, 1},
        {__LINE__, "vendor-overrun", auth_accepted, 6, 1},
        {__LINE__, "usr-short", auth_accepted, 6, 1},
    };
    for (auto const& r : rows) {
        int st = -1;
        std::vector<std::string> requests;
        EXPECT_EQ(run(r.mode, st, requests), r.result) << "row " << r.line;
        EXPECT_EQ(st, r.service_type) << "row " << r.line;
        EXPECT_EQ(requests.size(), r.requests) << "row " << r.line;
    }
}

// The value of the first attribute `type` of a request in hex.
std::string attribute_of(std::string const& hex, int type) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Steps from attribute to attribute by the length byte, which counts the type and length bytes
    // too. A length below 2 ends the walk; with a length of 0 the position would stay where it is
    // and the loop would not end.
    for (std::size_t pos = header_size; pos + 2 <= b.size() && b[pos + 1] >= 2; pos += b[pos + 1])
        if (b[pos] == type)
            return std::string(b.begin() + static_cast<long>(pos) + 2,
                               b.begin() + static_cast<long>(pos) + b[pos + 1]);
    // Lets a caller tell a missing attribute from one with an empty value.
    return "(none)";
}

TEST_F(RadiusResponder, RequestsCarryTheNameWholeAndAMessageAuthenticatorFirst) {
    // Quote, comma, newline and a complete attribute line inside the name: if the client put the
    // name into attribute text and parsed that, it would be cut short or bring a Service-Type of
    // its own into the request. The name has 22 characters, so the cut to 31 below leaves it
    // whole.
    std::string const name = "a\"b,c\nService-Type = 6";
    int st = -1;
    std::vector<std::string> requests;
    EXPECT_EQ(run("reject", st, requests, name.substr(0, 31).c_str()), auth_rejected);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(attribute_of(requests[0], attr_user_name), name.substr(0, 31));
    EXPECT_EQ(attribute_of(requests[0], attr_service_type), "(none)");
    // The header takes 20 bytes, 40 hex digits, so the first attribute starts at digit 40: 0x50 is
    // type 80, and 0x12 is the length 18, two bytes of type and length plus the 16 of the digest.
    EXPECT_EQ(requests[0].substr(40, 4), "5012") << "Message-Authenticator, 18 bytes, first";
    // Port 12 as four bytes, highest first. The explicit length is needed because the string would
    // otherwise end at its first zero byte.
    EXPECT_EQ(attribute_of(requests[0], attr_nas_port), std::string("\0\0\0\x0c", 4));
}

}  // namespace
