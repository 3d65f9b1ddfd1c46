// Addresses from text, their formats, local socket paths, host names and
// the networking error.
#include "lum/tcpip/address.h"

#include <gtest/gtest.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lum/tcpip/error.h"

namespace {

using lum::tcpip::address;

// Checks how addresses are read from text, formatted, masked, compared and copied, and does the
// same for local socket paths, host names and the networking error. Tests that resolve names use
// this fixture, whose suite set-up adds two hosts entries before the first of them runs. Validity
// is observed indirectly, either by comparing with an address built from numbers or through
// is_valid_and_nonzero, which also refuses a valid 0.0.0.0.
class AddressText : public ::testing::Test {
protected:
    // The device's own hosts file (an overlay): names for the cases below.
    static void SetUpTestSuite() {
        // Appending keeps the entries already there. The stream closes when the function returns,
        // so both lines are written out before a case looks a name up.
        std::ofstream hosts("/etc/hosts", std::ios::app);
        hosts << "10.1.2.3 router-a.test\n"
              << "2001:db8::1 v6only.test\n";
    }
};

struct text_case {
    int line;
    char const* text;
    bool valid;
    char const* dotted;
    unsigned short port;
};

// A bad port never makes the address invalid. Digits are read up to the first other character, so
// "23x" gives 23 and "abc" gives 0, and only the low 16 bits are kept, so 70000 becomes 4464.
TEST_F(AddressText, ParsesHostAndPort) {
    text_case const cases[] = {
        {__LINE__, "", false, "0.0.0.0", 0},
        {__LINE__, " \t ", false, "0.0.0.0", 0},
        {__LINE__, "192.168.1.1", true, "192.168.1.1", 0},
        {__LINE__, "192.168.1.1:502", true, "192.168.1.1", 502},
        {__LINE__, "192.168.1.1:", true, "192.168.1.1", 0},
        {__LINE__, "192.168.1.1:abc", true, "192.168.1.1", 0},
        {__LINE__, "192.168.1.1:70000", true, "192.168.1.1", 70000 & 0xffff},
        {__LINE__, "192.168.1.1:23x", true, "192.168.1.1", 23},
        {__LINE__, "  10.0.0.1", true, "10.0.0.1", 0},
        {__LINE__, "0.0.0.0", true, "0.0.0.0", 0},
        // blanks after the host count as little as blanks after the port
        {__LINE__, "10.0.0.1 ", true, "10.0.0.1", 0},
        {__LINE__, "10.0.0.1\t:23", true, "10.0.0.1", 23},
        {__LINE__, "10.0.0.1:23 ", true, "10.0.0.1", 23},
        {__LINE__, "router-a.test ", true, "10.1.2.3", 0},
        // numbers are strict dotted quads: no inet_aton shorthands
        {__LINE__, "10.1", false, "0.0.0.0", 0},
        {__LINE__, "1234", false, "0.0.0.0", 0},
        {__LINE__, "10.1:23", false, "0.0.0.0", 0},
        {__LINE__, "0x7f.0.0.1", false, "0.0.0.0", 0},
        {__LINE__, "010.0.0.1", false, "0.0.0.0", 0},
        {__LINE__, "256.1.1.1", false, "0.0.0.0", 0},
        {__LINE__, "1.2.3.4.5", false, "0.0.0.0", 0},
        // names
        {__LINE__, "localhost", true, "127.0.0.1", 0},
        {__LINE__, "localhost:8080", true, "127.0.0.1", 8080},
        {__LINE__, "router-a.test:502", true, "10.1.2.3", 502},
        {__LINE__, "no-such-host.invalid:23", false, "0.0.0.0", 0},
        // a name with no IPv4 address is no address at all
        {__LINE__, "v6only.test", false, "0.0.0.0", 0},
    };
    for (auto const& c : cases) {
        address a(c.text);
        EXPECT_EQ(a.get_address_str(), c.dotted) << "row " << c.line << " '" << c.text << "'";
        EXPECT_EQ(a.get_host_port(), c.port) << "row " << c.line;
        // equal to the same numbers, which are valid, only when valid
        EXPECT_EQ(a == address(a.get_host_address(), a.get_host_port()), c.valid)
            << "row " << c.line << ": validity";
    }
}

TEST_F(AddressText, TextAlwaysReplacesThePort) {
    // Starts with port 23 so that a text without a port has something to clear.
    address a(0x0a000001ul, 23);
    a.set_address("10.0.0.1");
    EXPECT_EQ(a.get_host_port(), 0);
    EXPECT_TRUE(a.is_valid_and_nonzero());

    a = "10.0.0.2:80";
    EXPECT_EQ(a.get_addr_port_str(), "10.0.0.2:80");
    a.set_address(std::string("1234"));
    EXPECT_FALSE(a.is_valid_and_nonzero());
    EXPECT_EQ(a.get_addr_port_str(), "0.0.0.0");
}

TEST(Address, NumbersAndFormats) {
    // The number is in host order, highest byte first: c0 is 192, a8 is 168, 01 is 1 and 4d is 77.
    address a(0xc0a8014dul, 0);  // 192.168.1.77
    EXPECT_EQ(a.get_address_str(), "192.168.1.77");
    // Port 0 stands for no port, so the colon is left out and get_port_str is empty.
    EXPECT_EQ(a.get_addr_port_str(), "192.168.1.77");
    EXPECT_EQ(a.get_port_str(), "");
    a.set_port(23);
    EXPECT_EQ(a.get_addr_port_str(), "192.168.1.77:23");
    EXPECT_EQ(a.get_port_str(), "23");
    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str(), "192.168.1.77:23");

    // A numeric port is cut to its low 16 bits, here dropping the leading 1. A textual one skips
    // leading blanks and stops at the first non-digit; with no digits at all it becomes 0.
    a.set_port(0x12345);
    EXPECT_EQ(a.get_host_port(), 0x2345);
    a.set_port("  8080/tcp");
    EXPECT_EQ(a.get_host_port(), 8080);
    a.set_port("x");
    EXPECT_EQ(a.get_host_port(), 0);

    // network order inside, host order outside
    address const numeric(0x0a000001ul, 0x1234);
    auto const* in = reinterpret_cast<sockaddr_in const*>(numeric.get_sockaddr());
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(in->sin_port, htons(0x1234));
    EXPECT_EQ(in->sin_addr.s_addr, htonl(0x0a000001));

    // The port is already 0 from the set_port("x") above, so this does not show whether the
    // numeric setter clears a port.
    a.set_address(0x0a000002u);
    EXPECT_EQ(a.get_addr_port_str(), "10.0.0.2");
}

TEST(Address, NetworkIdentifierAndPrefix) {
    address a("192.168.1.77");
    struct {
        int line;
        int prefix;
        char const* id;
    } const ids[] = {
        {__LINE__, 24, "192.168.1.0"}, {__LINE__, 0, "0.0.0.0"},   {__LINE__, 32, "192.168.1.77"},
        {__LINE__, 25, "192.168.1.0"}, {__LINE__, 30, "192.168.1.76"}, {__LINE__, 33, ""},
        {__LINE__, -1, ""},
    };
    // The top prefix bits are kept and the rest cleared: for /30 the last byte 77 (01001101)
    // becomes 76 (01001100). Prefixes 0 and 32 are the valid ends; outside them the result is an
    // empty string.
    for (auto const& c : ids)
        EXPECT_EQ(a.get_network_id_str(c.prefix), c.id) << "row " << c.line;

    struct {
        int line;
        char const* mask;
        int prefix;
    } const masks[] = {
        {__LINE__, "255.255.255.0", 24}, {__LINE__, "255.255.255.255", 32},
        {__LINE__, "0.0.0.0", 0},        {__LINE__, "255.0.255.0", 8},
        {__LINE__, "255.255.255.252", 30}, {__LINE__, "128.0.0.0", 1},
    };
    for (auto const& c : masks)
        EXPECT_EQ(lum::tcpip::get_prefix(address(c.mask)), c.prefix) << "row " << c.line;
}

TEST(Address, EqualityIncludesValidity) {
    address unset;
    address zero(0ul, 0);
    EXPECT_NE(unset, zero);
    EXPECT_FALSE(zero.is_valid_and_nonzero());
    EXPECT_EQ(address("10.0.0.1:5"), address(0x0a000001ul, 5));
    EXPECT_NE(address("10.0.0.1:5"), address(0x0a000001ul, 6));
    zero.invalidate();
    EXPECT_EQ(unset, zero);
}

TEST(AddressBase, CopiesKeepTheConcreteAddress) {
    address a("10.0.0.9:23");
    // Copying by value into the base slices off the derived part, so the socket address must
    // survive in what the base itself copies.
    lum::tcpip::address_base copy(a);
    ASSERT_EQ(copy.get_sockaddr_len(), sizeof(sockaddr_in));
    EXPECT_EQ(copy.get_sockaddr_type(), AF_INET);
    EXPECT_EQ(std::memcmp(copy.get_sockaddr(), a.get_sockaddr(), sizeof(sockaddr_in)), 0);

    // back into an address through the virtual setter
    address b;
    b = copy;
    EXPECT_EQ(b, a);

    // a local address is refused by an address, which becomes not valid
    lum::tcpip::address_local path;
    ASSERT_TRUE(path.set_address("/tmp/x.sock"));
    lum::tcpip::address_base holder(path);
    EXPECT_EQ(holder.get_sockaddr_type(), AF_UNIX);
    // Unlike a refused text, a refused address kind keeps the old numbers and drops only the
    // validity. The printed form therefore cannot tell whether an address is valid.
    b = holder;
    EXPECT_EQ(b.get_addr_port_str(), "10.0.0.9:23");
    EXPECT_FALSE(b.is_valid_and_nonzero());

    lum::tcpip::address_base empty(static_cast<lum::tcpip::connections>(7));
    EXPECT_EQ(empty.get_sockaddr_len(), 0u);
    // Made from a kind alone, the base already has the family and the full structure length before
    // any path is set.
    lum::tcpip::address_base receiver(lum::tcpip::local);
    EXPECT_EQ(receiver.get_sockaddr_len(), sizeof(sockaddr_un));
    EXPECT_EQ(receiver.get_sockaddr()->sa_family, AF_UNIX);
}

TEST(AddressLocal, PathMustFitItsField) {
    lum::tcpip::address_local a;
    // This pointer is read again after each set_address below, so the test relies on the path
    // being written in place.
    auto const* un = reinterpret_cast<sockaddr_un const*>(a.get_sockaddr());
    EXPECT_EQ(un->sun_family, AF_UNIX);
    EXPECT_STREQ(un->sun_path, "");
    EXPECT_EQ(a.get_sockaddr_len(), sizeof(sockaddr_un));

    ASSERT_TRUE(a.set_address("/dev/log"));
    EXPECT_STREQ(un->sun_path, "/dev/log");

    // The longest path leaves one byte for the NUL: on Linux the field has 108 bytes, so 107
    // characters fit.
    std::string longest(sizeof un->sun_path - 1, 'p');
    EXPECT_TRUE(a.set_address(longest.c_str()));
    EXPECT_EQ(un->sun_path, longest);
    // one more and it would lose its NUL, or name a shorter path when cut
    EXPECT_FALSE(a.set_address((longest + "q").c_str()));
    // A refused path leaves the former one untouched.
    EXPECT_EQ(un->sun_path, longest);
}

TEST_F(AddressText, HostNames) {
    using lum::tcpip::FQDNAddress;
    // Blanks and newlines are trimmed at both ends, and port 0 adds no colon to the host.
    FQDNAddress f(" \tlocalhost \n", 0);
    EXPECT_EQ(f.GetHostPort(), "localhost");
    std::ostringstream out;
    // Streaming prints the host alone; the port shows only through GetHostPort.
    out << FQDNAddress("router-a.test", 502);
    EXPECT_EQ(out.str(), "router-a.test");
    EXPECT_EQ(FQDNAddress("router-a.test", 502).GetHostPort(), "router-a.test:502");

    struct {
        int line;
        char const* host;
        unsigned short port;
        char const* resolved;
        bool valid_host;
        bool valid_host_port;
    } const cases[] = {
        {__LINE__, "localhost:8080", 0, "127.0.0.1:8080", true, false},
        {__LINE__, "localhost:8080", 9000, "127.0.0.1:9000", true, true},
        {__LINE__, "router-a.test", 23, "10.1.2.3:23", true, true},
        {__LINE__, "0.0.0.0", 23, "0.0.0.0:23", false, false},
        {__LINE__, "", 23, "0.0.0.0:23", false, false},
        {__LINE__, "no-such-host.invalid", 23, "0.0.0.0:23", false, false},
        {__LINE__, "v6only.test", 23, "0.0.0.0:23", false, false},
    };
    for (auto const& c : cases) {
        FQDNAddress name;
        name.SetHost(c.host);
        name = FQDNAddress(c.host, c.port);
        address a;
        name.GetAddress(a);
        EXPECT_EQ(a.get_addr_port_str(), c.resolved) << "row " << c.line;
        EXPECT_EQ(name.ValidHost(), c.valid_host) << "row " << c.line;
        EXPECT_EQ(name.ValidHostPort(), c.valid_host_port) << "row " << c.line;
    }
}

TEST(Error, CarriesWhereWhatAndCode) {
    // An error built from a text has code 0, which is still printed in the brackets.
    lum::tcpip::error plain("socket::read", "instance closed");
    std::ostringstream out;
    out << plain;
    EXPECT_EQ(out.str(), "socket::read: instance closed (0)");

    lum::tcpip::error numbered("socket::connect", ECONNREFUSED);
    EXPECT_EQ(numbered.code(), ECONNREFUSED);
    EXPECT_STREQ(numbered.what(), std::strerror(ECONNREFUSED));
    EXPECT_EQ(numbered.where(), "socket::connect");

    // The one-argument form takes its code from errno, so no call that could change errno may come
    // between these two lines.
    errno = EADDRINUSE;
    lum::tcpip::error current("socket::bind");
    EXPECT_EQ(current.code(), EADDRINUSE);
    try {
        // Throws a copy, so where, what and code must all survive copying.
        throw lum::tcpip::error(current);
    } catch (lum::tcpip::error const& e) {
        std::ostringstream text;
        text << e;
        // The expected text is built with strerror because its wording depends on the C library.
        EXPECT_EQ(text.str(), "socket::bind: " + std::string(std::strerror(EADDRINUSE)) + " (" +
                                  std::to_string(EADDRINUSE) + ")");
    }
}

}  // namespace
