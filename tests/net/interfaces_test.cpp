// The interface scan and the secondary-address requests against the
// device's own network namespace, cross-checked with iproute2.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/device.h"

#include "lum/tcpip/error.h"
#include "lum/tcpip/interfaces.h"
#include "lum/tcpip/route_netlink.h"

using lum::tcpip::iface;
using lum::tcpip::interfaces;
using lum::tcpip::route_netlink;

namespace {

std::string run(std::string const& command) { return lum::test::command_output(command + " 2>&1"); }

// ASSERT_EQ returns from this function alone and needs it to be void. A failing command is
// recorded as a failure, yet the caller goes on to its next line.
void sh(std::string const& command) {
    int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << command;
}

std::string quad(std::uint32_t network_order) {
    char text[INET_ADDRSTRLEN];
    in_addr a{network_order};
    return ::inet_ntop(AF_INET, &a, text, sizeof text);
}

std::string hex(unsigned char const* bytes, int length) {
    std::string s;
    char b[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, i ? ":%02x" : "%02x", bytes[i]);
        s += b;
    }
    return s;
}

// One line of `ip -4 -o addr`, in our record's terms.
struct ip_address {
    std::string address, netmask, broadcast;
};

std::string mask_of(int prefix) {
    // A shift by 32 is undefined for a 32-bit value, so /0 is answered apart. For /20 the shift
    // gives 0x1000, less one 0xfff, inverted 0xfffff000, which is 255.255.240.0.
    std::uint32_t host = prefix == 0 ? 0 : ~((prefix == 32 ? 0u : (1u << (32 - prefix))) - 1);
    // For /32 the expression above wraps 0 - 1 to all ones and inverts that to 0, so the all-ones
    // mask is put in here.
    if (prefix == 32)
        host = 0xffffffffu;
    return quad(htonl(host));
}

// index -> addresses, as iproute2 lists them.
std::map<int, std::vector<ip_address>> iproute_addresses() {
    std::map<int, std::vector<ip_address>> all;
    std::istringstream lines(run("ip -4 -o addr show"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream w(line);
        std::string index, name, family, local, word;
        w >> index >> name >> family >> local;
        ip_address a;
        std::string prefix_text;
        // An address with a peer is printed without a prefix here, since the prefix follows the
        // peer instead. prefix_text then stays empty and 32 is assumed until the peer branch
        // replaces the mask.
        if (auto slash = local.find('/'); slash != std::string::npos) {
            prefix_text = local.substr(slash + 1);
            local = local.substr(0, slash);
        }
        a.address = local;
        a.netmask = mask_of(std::stoi(prefix_text.empty() ? "32" : prefix_text));
        a.broadcast = "0.0.0.0";
        while (w >> word) {
            if (word == "brd")
                w >> a.broadcast;
            // A point-to-point address is expected to carry a zero netmask in our records. Reading
            // the next word consumes the peer's own address, so that it is not examined as a
            // keyword.
            if (word == "peer") {
                a.netmask = "0.0.0.0";
                w >> word;
            }
        }
        all[std::stoi(index)].push_back(a);
    }
    return all;
}

// The links are made once and shared by all tests of this fixture, so a test that adds an address
// must remove it again. Creating them needs the right to administer the network namespace.
class Interfaces : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sh("ip link add lt0 type veth peer name lt1");
        sh("ip link add lbr0 type bridge");
        sh("ip addr add 10.1.2.3/20 brd + dev lt0");
        sh("ip addr add 10.1.2.9/32 dev lt0");
        // A device without IPv6 may refuse this; `|| true` keeps that from failing the setup.
        // Where it succeeds, lt0 has an address that the scan has to leave out.
        sh("ip -6 addr add fd00::1/64 dev lt0 2>/dev/null || true");
        sh("ip addr add 10.9.0.1 peer 10.9.0.2 dev lt1");
        sh("ip addr add 10.7.0.1/0 dev lbr0");
        // lt2 gets nothing but a /32 for RecordErrors, and lt3 stays without an address for the
        // tests that insert and erase one.
        sh("ip link add lt2 type veth peer name lt3");
        sh("ip addr add 10.3.3.3/32 dev lt2");
    }
    static void TearDownTestSuite() {
        // Deleting one end of a veth pair removes the other, so lt1 and lt3 need no command.
        // Semicolons let the later deletions run even if an earlier one fails.
        std::system("ip link del lt0; ip link del lbr0; ip link del lt2");
    }
};

TEST_F(Interfaces, ScanAgreesWithIproute) {
    interfaces list;
    list.scan();

    // Every link iproute2 shows, in its order, with its link-layer address.
    std::istringstream links(run("ip -o link show"));
    std::string line;
    auto walk = list.list.begin();
    auto addresses = iproute_addresses();
    while (std::getline(links, line)) {
        std::istringstream w(line);
        std::string index, name;
        w >> index >> name;
        // A veth end is printed as `lt0@lt1:` and a plain link as `lo:`, so the name ends at the
        // first of either character.
        name = name.substr(0, name.find_first_of("@:"));
        ASSERT_NE(walk, list.list.end()) << "missing " << name;
        iface const& i = **walk++;
        EXPECT_EQ(i.name(), name);
        EXPECT_EQ(i.index(), std::stoi(index)) << name;
        std::string mac;
        if (auto at = line.find("link/"); at != std::string::npos) {
            std::istringstream m(line.substr(at));
            m >> mac >> mac;
        }
        EXPECT_EQ(hex(i.get_link_address(), i.get_link_address_length()), mac) << name;

        auto const& expected = addresses[i.index()];
        // Has to be fatal, since the loop below uses the record's count to index the expected
        // vector.
        ASSERT_EQ(i.address_count(), static_cast<int>(expected.size())) << name;
        for (int n = 0; n < i.address_count(); ++n) {
            EXPECT_EQ(quad(i.get_address(n)), expected[n].address) << name << " #" << n;
            EXPECT_EQ(quad(i.get_netmask(n)), expected[n].netmask) << name << " #" << n;
            EXPECT_EQ(quad(i.get_broadcast(n)), expected[n].broadcast) << name << " #" << n;
        }
    }
    EXPECT_EQ(walk, list.list.end());
    EXPECT_EQ(list.count(), static_cast<int>(list.list.size()));
}

TEST_F(Interfaces, AddressRecordsByKind) {
    interfaces list;
    list.scan();
    struct row {
        char const* name;
        int position;
        char const* address;
        char const* netmask;
        char const* broadcast;
        bool aliased;
    } rows[] = {
        {"lt0", 0, "10.1.2.3", "255.255.240.0", "10.1.15.255", false},   // /20, brd +
        {"lt0", 1, "10.1.2.9", "255.255.255.255", "0.0.0.0", true},      // secondary host
        {"lt1", 0, "10.9.0.1", "0.0.0.0", "0.0.0.0", false},             // point-to-point
        {"lbr0", 0, "10.7.0.1", "0.0.0.0", "0.0.0.0", false},            // /0
        {"lo", 0, "127.0.0.1", "255.0.0.0", "0.0.0.0", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " #" + std::to_string(r.position));
        iface* i = list.get(r.name);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(list.get(i->index()), i);
        EXPECT_EQ(quad(i->get_address(r.position)), r.address);
        EXPECT_EQ(quad(i->get_netmask(r.position)), r.netmask);
        EXPECT_EQ(quad(i->get_broadcast(r.position)), r.broadcast);
        EXPECT_EQ(i->is_address_aliased(r.position), r.aliased);
    }
    // IPv6 addresses are never kept.
    EXPECT_EQ(list.get("lt0")->address_count(), 2);
    EXPECT_EQ(quad(list.get("lt0")->get_local_address()), "10.1.2.3");
    EXPECT_EQ(quad(list.get("lt0")->get_local_netmask()), "255.255.240.0");
    EXPECT_EQ(list.get("lt3")->address_count(), 0);
    EXPECT_EQ(list.get("nosuch"), nullptr);
    EXPECT_EQ(list.get(99999), nullptr);
}

TEST_F(Interfaces, RecordErrors) {
    interfaces list;
    list.scan();
    iface const& only_alias = *list.get("lt2");
    // With a count of 1, the rows try the first position past the end, twice as 1, a negative one
    // and one far beyond. The name reported for is_address_aliased is iface::is_alias.
    struct row {
        char const* where;
        char const* what;
        void (*call)(iface const&);
    } rows[] = {
        {"iface::get_address", "invalid index", [](iface const& i) { i.get_address(i.address_count()); }},
        {"iface::get_netmask", "invalid index", [](iface const& i) { i.get_netmask(-1); }},
        {"iface::get_broadcast", "invalid index", [](iface const& i) { i.get_broadcast(1); }},
        {"iface::is_alias", "invalid index", [](iface const& i) { i.is_address_aliased(5); }},
        {"iface::get_local_address", "no valid local address", [](iface const& i) { i.get_local_address(); }},
        {"iface::get_local_netmask", "no valid local mask", [](iface const& i) { i.get_local_netmask(); }},
    };
    for (auto const& r : rows) {
        try {
            r.call(only_alias);
            ADD_FAILURE() << r.where << " did not raise";
        } catch (lum::tcpip::error const& e) {
            std::ostringstream s;
            s << e;
            EXPECT_NE(s.str().find(std::string(r.where) + ": " + r.what), std::string::npos) << s.str();
        }
    }
}

TEST_F(Interfaces, SecondaryAddressesComeAndGoWithGlobalScope) {
    interfaces list;
    struct row {
        char const* address;
        char const* netmask;
        char const* shown;   // as `ip -4 -o addr` shows it
    } rows[] = {
        {"10.5.5.5", "255.255.255.0", "inet 10.5.5.5/24 scope global"},
        {"10.5.6.6", "255.255.255.255", "inet 10.5.6.6/32 scope global"},
        {"10.5.7.7", "0.0.0.0", "inet 10.5.7.7/0 scope global"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.address);
        list.alias_insert("lt3", r.address, r.netmask);
        EXPECT_NE(run("ip -4 -o addr show dev lt3").find(r.shown), std::string::npos)
            << run("ip -4 -o addr show dev lt3");
        // Scanned again in each round so that the records show the address just added. A count of
        // 1 also proves that the previous round's address is gone.
        list.scan();
        ASSERT_EQ(list.get("lt3")->address_count(), 1);
        EXPECT_EQ(quad(list.get("lt3")->get_address(0)), r.address);

        list.alias_erase("lt3", r.address, r.netmask);
        EXPECT_EQ(run("ip -4 -o addr show dev lt3"), "");
    }
}

TEST_F(Interfaces, RefusalsRaiseTheirErrors) {
    interfaces list;
    auto what_of = [](auto call) -> std::string {
        try {
            call();
        } catch (lum::tcpip::error const& e) {
            std::ostringstream s;
            s << e;
            return s.str();
        }
        return "no error";
    };
    std::string before = run("ip -4 -o addr show");
    EXPECT_NE(what_of([&] { list.alias_insert("nosuch0", "10.6.6.6", "255.255.255.0"); })
                  .find("interfaces::alias_insert: interface 'nosuch0' not found"),
              std::string::npos);
    EXPECT_NE(what_of([&] { list.alias_erase("nosuch0", "10.6.6.6", "255.255.255.0"); })
                  .find("interfaces::alias_erase: interface 'nosuch0' not found"),
              std::string::npos);
    EXPECT_EQ(run("ip -4 -o addr show"), before);

    EXPECT_NE(what_of([&] { list.alias_erase("lt3", "10.6.6.6", "255.255.255.0"); })
                  .find(std::string("route_netlink:post: ") + std::strerror(EADDRNOTAVAIL)),
              std::string::npos);
    // This first insertion must succeed; an error thrown here would end the test. The same request
    // repeated is what the kernel refuses with EEXIST.
    list.alias_insert("lt3", "10.6.6.6", "255.255.255.0");
    EXPECT_NE(what_of([&] { list.alias_insert("lt3", "10.6.6.6", "255.255.255.0"); })
                  .find(std::string("route_netlink:post: ") + std::strerror(EEXIST)),
              std::string::npos);
    list.alias_erase("lt3", "10.6.6.6", "255.255.255.0");
}

TEST(AliasPrefix, LeastSignificantSetBitCounts) {
    struct row {
        // In host byte order. The prefix is 32 less the number of trailing zero bits: 0xfffff000
        // has 12, giving 20, and 0xff00ff00 has 8, giving 24 despite the gap. A mask of 0 gives 0.
        std::uint32_t mask;
        int prefix;
    } rows[] = {
        {0xffffff00u, 24}, {0xffffffffu, 32}, {0, 0}, {0xfffff000u, 20}, {0x80000000u, 1},
        {0xff00ff00u, 24},   // only the lowest set bit counts
    };
    for (auto const& r : rows)
        EXPECT_EQ(lum::tcpip::alias_prefix_length(r.mask), r.prefix) << std::hex << r.mask;
}

// ---- the message walk, on datagrams written as the kernel would send them

struct datagram {
    std::vector<char> bytes;

    // The returned reference points into bytes, which the next add may reallocate, so a header has
    // to be altered before another message is appended.
    nlmsghdr& add(std::uint16_t type, std::uint32_t seq, std::uint32_t pid,
                  std::vector<char> const& body) {
        std::size_t at = bytes.size();
        // The buffer grows by the padded size while nlmsg_len holds the unpadded one: a 5-byte
        // body takes 24 bytes and reports 21. The new bytes are zero, which leaves the flags and
        // padding clear.
        bytes.resize(at + NLMSG_ALIGN(NLMSG_LENGTH(body.size())));
        auto* h = reinterpret_cast<nlmsghdr*>(bytes.data() + at);
        h->nlmsg_len = NLMSG_LENGTH(body.size());
        h->nlmsg_type = type;
        h->nlmsg_seq = seq;
        h->nlmsg_pid = pid;
        std::memcpy(NLMSG_DATA(h), body.data(), body.size());
        return *h;
    }
};

std::vector<char> error_body(int code) {
    nlmsgerr e{};
    e.error = code;
    std::vector<char> b(sizeof e);
    std::memcpy(b.data(), &e, sizeof e);
    return b;
}

void put_attribute(std::vector<char>& body, unsigned short type, void const* data, std::size_t n) {
    std::size_t at = body.size();
    // Padding keeps the following attribute aligned. The 6 bytes of `walk0` with its terminator
    // make rta_len 10 and take up 12.
    body.resize(at + RTA_ALIGN(RTA_LENGTH(n)));
    auto* rta = reinterpret_cast<rtattr*>(body.data() + at);
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    rta->rta_type = type;
    std::memcpy(RTA_DATA(rta), data, n);
}

std::vector<char> link_body(int index, char const* name, std::size_t address_length) {
    std::vector<char> body(sizeof(ifinfomsg));
    ifinfomsg info{};
    info.ifi_index = index;
    std::memcpy(body.data(), &info, sizeof info);
    put_attribute(body, IFLA_IFNAME, name, std::strlen(name) + 1);
    // With a length of 0 the attribute is left out entirely. Otherwise the bytes count up from 1,
    // so a test can tell where a copied address was cut.
    if (address_length) {
        std::vector<unsigned char> mac(address_length);
        for (std::size_t i = 0; i < address_length; ++i)
            mac[i] = static_cast<unsigned char>(i + 1);
        put_attribute(body, IFLA_ADDRESS, mac.data(), mac.size());
    }
    return body;
}

struct walk_case {
    char const* name;
    std::uint32_t sender;     // port id of the sending socket, 0 the kernel
    int seq_delta, pid_delta;
    std::uint16_t type;
    int error;                // for NLMSG_ERROR
    bool truncated;
    // "more", "done", or the text of the raised error; a message that is
    // skipped lets the walk reach a trailing refusal (EIO).
    char const* outcome;
    std::size_t copies;       // for a dump
};

TEST(RouteNetlinkWalk, OneMessageByKind) {
    std::string const eio = std::strerror(EIO);
    walk_case const rows[] = {
        {"data from the kernel", 0, 0, 0, RTM_NEWLINK, 0, false, eio.c_str(), 1},
        {"from another socket", 4711, 0, 0, RTM_NEWLINK, 0, false, "more", 0},
        {"done from another socket", 4711, 0, 0, NLMSG_DONE, 0, false, "more", 0},
        {"other sequence", 0, 1, 0, NLMSG_DONE, 0, false, eio.c_str(), 0},
        {"other port id", 0, 0, 1, NLMSG_DONE, 0, false, eio.c_str(), 0},
        {"done", 0, 0, 0, NLMSG_DONE, 0, false, "done", 0},
        {"acknowledgement", 0, 0, 0, NLMSG_ERROR, 0, false, "done", 0},
        {"refusal", 0, 0, 0, NLMSG_ERROR, -EPERM, false, "Operation not permitted", 0},
        {"truncated error", 0, 0, 0, NLMSG_ERROR, -EPERM, true, "error truncated", 0},
    };
    route_netlink netlink(0, 0);
    netlink.send(AF_UNSPEC, RTM_GETLINK);   // gives an expected sequence
    for (auto const& r : rows) {
        for (bool dump : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (dump ? " (dump)" : " (request)"));
            datagram d;
            std::vector<char> body = r.type == NLMSG_ERROR ? error_body(r.error)
                                   : r.type == RTM_NEWLINK ? link_body(42, "walk0", 6)
                                                           : std::vector<char>(4);
            nlmsghdr& h = d.add(r.type, netlink.expected_sequence() + r.seq_delta,
                                netlink.port_id() + r.pid_delta, body);
            if (r.truncated)
                h.nlmsg_len = NLMSG_LENGTH(4);
            // A refusal that does match follows each message. Reaching it yields the EIO text,
            // which tells a skipped message from one that ends the walk. For a foreign sender the
            // whole datagram is dropped, so the outcome is `more`.
            d.add(NLMSG_ERROR, netlink.expected_sequence(), netlink.port_id(), error_body(-EIO));
            // Declared outside the try block because a copy made before the trailing refusal is
            // thrown stays in the list, and the caller has to free it.
            std::list<nlmsghdr*> copies;
            std::string outcome;
            try {
                auto result = netlink.take_datagram(d.bytes.data(), d.bytes.size(), r.sender,
                                                    dump ? &copies : nullptr, "route_netlink:recieve");
                outcome = result == route_netlink::walk::done ? "done" : "more";
            } catch (lum::tcpip::error const& e) {
                std::ostringstream s;
                s << e;
                outcome = s.str();
                EXPECT_EQ(outcome.rfind("route_netlink:recieve: ", 0), 0u) << outcome;
            }
            EXPECT_NE(outcome.find(r.outcome), std::string::npos) << outcome;
            EXPECT_EQ(copies.size(), dump ? r.copies : 0u);
            for (auto* c : copies)
                lum::tcpip::container_delete_array()(c);
        }
    }
    // The index 42 is found through the RTM_NEWLINK messages walked above, which carry this name.
    // An unknown name gives -1.
    EXPECT_EQ(netlink.find_link("walk0"), 42);
    EXPECT_EQ(netlink.find_link("nosuch"), -1);
}

TEST(RouteNetlinkWalk, MalformedLengthsEndTheDatagram) {
    route_netlink netlink(0, 0);
    datagram d;
    nlmsghdr& h = d.add(NLMSG_DONE, netlink.expected_sequence(), netlink.port_id(), {0, 0, 0, 0});
    // The datagram is 20 bytes long. Lengths 0 and 15 are below the 16-byte header and 4096 runs
    // past the end, so the NLMSG_DONE type is not acted on and the result stays `more`.
    for (std::uint32_t bad : {0u, 15u, 4096u}) {
        h.nlmsg_len = bad;
        EXPECT_EQ(netlink.take_datagram(d.bytes.data(), d.bytes.size(), 0, nullptr, "x"),
                  route_netlink::walk::more)
            << bad;
    }
    EXPECT_EQ(netlink.take_datagram(d.bytes.data(), 10, 0, nullptr, "x"), route_netlink::walk::more);
}

TEST(RouteNetlinkAttributes, AddAndParse) {
    struct {
        nlmsghdr header;
        char space[40];
    } m{};
    m.header.nlmsg_len = 17;   // rounds up to 20
    std::uint32_t v = 0x01020304;
    // An attribute with 4 bytes of data takes 8, so 20 becomes 28; the 16-byte one takes 20 and
    // reaches 48. A single byte makes 5, padded to 8, which fills the last of the 56.
    ASSERT_EQ(route_netlink::attrib_add(m.header, sizeof m, IFA_LOCAL, &v, 4), 1);
    EXPECT_EQ(m.header.nlmsg_len, 28u);
    char big[16] = {};
    ASSERT_EQ(route_netlink::attrib_add(m.header, sizeof m, IFA_ADDRESS, big, 16), 1);
    EXPECT_EQ(m.header.nlmsg_len, 48u);
    EXPECT_EQ(route_netlink::attrib_add(m.header, sizeof m, IFA_LABEL, &v, 1), 1);   // exactly full
    EXPECT_EQ(m.header.nlmsg_len, 56u);
    EXPECT_EQ(route_netlink::attrib_add(m.header, sizeof m, IFA_LABEL, &v, 1), 0);
    EXPECT_EQ(m.header.nlmsg_len, 56u) << "unchanged when it does not fit";

    std::vector<char> body;
    std::uint32_t a = 1, b = 2, c = 3;
    put_attribute(body, 2, &a, 4);
    put_attribute(body, 25, &b, 4);   // above the table: ignored
    put_attribute(body, 2, &c, 4);    // a later duplicate wins
    put_attribute(body, 4, &a, 4);
    // The three attributes before it take 8 bytes each, hence offset 24. A length of 200 exceeds
    // the 8 bytes left, so type 4 must not enter the table.
    reinterpret_cast<rtattr*>(body.data() + 24)->rta_len = 200;   // the fourth runs past the end
    // Left uninitialised, so the null checks below also require parse_rta to clear the slots it
    // does not fill.
    rtattr* table[route_netlink::attribute_slots];
    route_netlink::parse_rta(table, reinterpret_cast<rtattr*>(body.data()), static_cast<int>(body.size()));
    ASSERT_NE(table[2], nullptr);
    EXPECT_EQ(*static_cast<std::uint32_t*>(RTA_DATA(table[2])), 3u);
    EXPECT_EQ(table[4], nullptr);
    for (int i : {0, 1, 3, 19})
        EXPECT_EQ(table[i], nullptr) << i;
}

TEST(InterfacesBuild, LinkAddressesAndAddressFallbacks) {
    // Builds a message in its own new char[] block, because the lists given to build are released
    // one by one through container_delete_array at the end.
    auto copy = [](std::uint16_t type, std::vector<char> const& body) {
        datagram d;
        d.add(type, 0, 0, body);
        char* c = new char[d.bytes.size()];
        std::memcpy(c, d.bytes.data(), d.bytes.size());
        return reinterpret_cast<nlmsghdr*>(c);
    };
    auto address_body = [](int index, int prefix, bool with_local, bool with_address, int family) {
        std::vector<char> body(sizeof(ifaddrmsg));
        ifaddrmsg m{};
        m.ifa_family = static_cast<unsigned char>(family);
        m.ifa_prefixlen = static_cast<unsigned char>(prefix);
        m.ifa_index = static_cast<unsigned>(index);
        std::memcpy(body.data(), &m, sizeof m);
        std::uint32_t a = htonl(0x0a000001);
        if (with_address)
            put_attribute(body, IFA_ADDRESS, &a, 4);
        if (with_local)
            put_attribute(body, IFA_LOCAL, &a, 4);
        return body;
    };
    std::list<nlmsghdr*> links{copy(RTM_NEWLINK, link_body(1, "none0", 0)),
                               copy(RTM_NEWLINK, link_body(2, "long0", 20)),
                               copy(RTM_DELLINK, link_body(3, "gone0", 6))};
    // Index 2 is named by three messages, but the IPv6 one and the RTM_DELADDR one must be passed
    // over, so one address remains there.
    std::list<nlmsghdr*> addrs{copy(RTM_NEWADDR, address_body(1, 24, false, true, AF_INET)),
                               copy(RTM_NEWADDR, address_body(2, 8, true, false, AF_INET)),
                               copy(RTM_NEWADDR, address_body(2, 8, true, true, AF_INET6)),
                               copy(RTM_DELADDR, address_body(2, 8, true, true, AF_INET))};
    interfaces list;
    list.build(links, addrs);
    ASSERT_EQ(list.count(), 2);
    iface const& none = *list.list.front();
    iface const& wide = *list.list.back();
    EXPECT_EQ(none.get_link_address_length(), 0);
    // The 20-byte address is cut to 16. Its bytes count up from 1, so the last one kept, at
    // position 15, is 16.
    EXPECT_EQ(wide.get_link_address_length(), 16);
    EXPECT_EQ(wide.get_link_address()[15], 16);
    ASSERT_EQ(none.address_count(), 1);
    EXPECT_EQ(quad(none.get_address(0)), "10.0.0.1");      // IFA_ADDRESS stands in for IFA_LOCAL
    EXPECT_EQ(quad(none.get_netmask(0)), "255.255.255.0");
    ASSERT_EQ(wide.address_count(), 1);
    EXPECT_EQ(quad(wide.get_netmask(0)), "255.0.0.0");     // and the reverse

    // Copy construction takes over the link address as well, but assignment leaves it: the length
    // stays 16 although none has 0.
    iface copy_of = wide;
    copy_of = none;   // link address stays
    EXPECT_EQ(copy_of.name(), "none0");
    EXPECT_EQ(copy_of.get_link_address_length(), 16);
    EXPECT_TRUE(wide < none);   // by name
    EXPECT_TRUE(none == std::string("none0"));

    // build does not take over the messages; the caller frees both lists.
    for (auto* m : links)
        lum::tcpip::container_delete_array()(m);
    for (auto* m : addrs)
        lum::tcpip::container_delete_array()(m);
}

}  // namespace
