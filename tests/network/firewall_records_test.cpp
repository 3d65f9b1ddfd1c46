// The firewall's stored settings on their own: each entry's record and
// its validation, the packet filters, the service accesses, the tags, the
// MAC check, the protocol modules; then the whole of it on a service's
// registry: pair and WAN letters, a save and a fresh read, a restart, the
// interface references.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/platform/platform.h"
#include "network/support.h"
#include "qv/zel/firewall/conntrack_modules.h"
#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/firewall/marks.h"
#include "qv/zel/firewall/packet_filter.h"
#include "qv/zel/firewall/service_access.h"
#include "qv/zel/services/validate_mac_address.h"

using namespace qv::zel::firewall;
using namespace lum::test::network;
using lum::tcpip::address;
namespace ifc = qv::zel::interface;

namespace {

// fresh_store() deletes the parent of this directory with all it holds, so whatever a test wants
// to keep between two stores must be reopened with same_store().
constexpr char const* store_base = "/tmp/firewall-records/zel";
constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";

// Opens a store on an emptied directory, so records left by an earlier test or run cannot show up
// as values read back. The directory goes before the agent is constructed.
std::unique_ptr<lum::configs::agent> fresh_store() {
    std::filesystem::remove_all("/tmp/firewall-records");
    return std::make_unique<lum::configs::agent>(store_base, 3, 5000, true, false, true);
}

// Opens the same path with the same arguments but leaves the files alone. A test that has written
// through fresh_store() uses this to read with objects that never held the values.
std::unique_ptr<lum::configs::agent> same_store() {
    return std::make_unique<lum::configs::agent>(store_base, 3, 5000, true, false, true);
}

// A match with every criterion set.
void fill(packet_match& m, int protocol) {
    m.present = 0xff;
    m.input_interface = ifc::WAN_PORT;
    m.output_interface = ifc::LAN;
    m.protocol = protocol;
    m.source_mac = "00:11:22:aa:bb:cc";
    m.source = address("198.51.100.7");
    m.source_prefix = 32;
    m.source_port = 1024;
    m.source_port_end = 2048;
    m.destination = address("192.0.2.1");
    m.destination_prefix = 24;
    m.destination_port = 8000;
    m.destination_port_end = 8010;
}

// Compares field by field, so that a failure names the field that differs. A field added to
// packet_match needs a line here and one in fill(), or its loss in a save passes unnoticed.
void expect_same(packet_match const& a, packet_match const& b) {
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.input_interface, b.input_interface);
    EXPECT_EQ(a.output_interface, b.output_interface);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.source_mac, b.source_mac);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.source_prefix, b.source_prefix);
    EXPECT_EQ(a.source_port, b.source_port);
    EXPECT_EQ(a.source_port_end, b.source_port_end);
    EXPECT_EQ(a.destination, b.destination);
    EXPECT_EQ(a.destination_prefix, b.destination_prefix);
    EXPECT_EQ(a.destination_port, b.destination_port);
    EXPECT_EQ(a.destination_port_end, b.destination_port_end);
}

// The record text of a match made by fill(m, 6): a holds the presence bits, b and c the
// interfaces, d the protocol, m the MAC, e to h the source address, prefix and ports, i to l the
// same for the destination. The MAC's m stands between d and e, out of alphabetical order. With
// another protocol d differs, so this text fits just the entries filled with 6.
constexpr char const* full_match =
    "a=255;b=5;c=0;d=6;m=00:11:22:aa:bb:cc;e=198.51.100.7;f=32;g=1024;h=2048;"
    "i=192.0.2.1;j=24;k=8000;l=8010;";

}  // namespace

// Checks both the verdict and what becomes of the text. An accepted address is rewritten in place,
// lower case and two digits a group, so "0:1:2:a:B:f" becomes "00:01:02:0a:0b:0f". A refused one
// is left as it was, which is why the last column repeats the input there.
TEST(FirewallRecords, MacAddressCheck) {
    struct row {
        char const* text;
        bool valid;
        char const* after;
    };
    row const rows[] = {
        {"00:1A:2b:3C:4d:5E", true, "00:1a:2b:3c:4d:5e"},
        {"0:1:2:a:B:f", true, "00:01:02:0a:0b:0f"},
        {"00:11:22", false, "00:11:22"},
        {"00:11:22:33:44:55 extra", false, "00:11:22:33:44:55 extra"},
        {"00:11:22:33:44:55:66", false, "00:11:22:33:44:55:66"},
        {"00:11:22:33:44:55:", false, "00:11:22:33:44:55:"},
        {"001:11:22:33:44:55", false, "001:11:22:33:44:55"},
        {"00-11-22-33-44-55", false, "00-11-22-33-44-55"},
        {"0g:11:22:33:44:55", false, "0g:11:22:33:44:55"},
        {"00:11::33:44:55", false, "00:11::33:44:55"},
        {"", false, ""},
    };
    for (auto const& r : rows) {
        // The check takes its text by reference and may rewrite it, so each row works on a copy
        // and the row's own text stays available for the failure message.
        std::string text = r.text;
        EXPECT_EQ(qv::zel::services::validate_mac_address(text), r.valid) << r.text;
        EXPECT_EQ(text, r.after) << r.text;
    }
}

// A mark holds the id in its upper byte and three flags below: 1 is set in all of these rows, 2
// means by class, 4 means own. Class 3 with own gives 3 * 256 + 4 + 2 + 1 = 0x307. Changing the
// layout means changing the marks and the masks together.
TEST(FirewallRecords, Tags) {
    struct row {
        bool by_class;
        int id;
        bool own;
        int mark;
    };
    // The last row shows the limit on ids: 300 is 0x12c, shifted up it is 0x12c00, and the cut to
    // 16 bits leaves 0x2c01. That is also the mark of id 44, so ids that differ by 256 cannot be
    // told apart by their mark.
    row const rows[] = {
        {true, 3, true, 0x307},    {false, 40, false, 0x2801}, {false, 0, false, 0x1},
        {false, 0, true, 0x5},     {false, 5, true, 0x505},    {true, 2, false, 0x203},
        {true, 4, false, 0x403},   {false, 300, false, 0x2c01},   // cut to 16 bits
    };
    for (auto const& r : rows)
        EXPECT_EQ(make_mark(r.by_class, r.id, r.own), r.mark) << r.by_class << " " << r.id;
    // The two masks differ in bit 4, the own flag: 0xff07 compares it, 0xff03 leaves it out, so
    // under the second mask an id's mark matches with or without own.
    EXPECT_EQ(make_mark_mask(true), 0xff07);
    EXPECT_EQ(make_mark_mask(false), 0xff03);
}

// Each entry's record as written, and what a fresh store reads back.
TEST(FirewallRecords, EntriesThroughASaveAndAFreshRead) {
    // The entries are written from one set of objects and read into another set on a second agent,
    // so the values checked at the end can have come only through the files.
    auto store = fresh_store();
    {
        port_forward f(*store, 0);
        fill(f.match, 6);
        f.valid = true;
        f.target = address("10.10.10.20");
        f.target_port = 8080;
        f.target_port_end = 8090;
        f.finalise();
        // The letters after the shared match part belong to the entry type: p is the target
        // address here, a plain flag in a MAC filter and the target interface in a NAT entry. A
        // key has to be read together with the type it was written by.
        EXPECT_EQ(std::string(f.record.peek()),
                  std::string(full_match) + "o=1;z=1;p=10.10.10.20;q=8080;r=8090");
        custom_filter c(*store, 0);
        fill(c.match, 17);
        c.valid = true;
        c.enabled = false;
        c.chain = custom_filter::TO_UNIT;
        c.action = 1;
        c.finalise();
        mac_filter m(*store, 0);
        // The input interface bit is set but no interface is given. A new MAC filter already
        // stands on the LAN, which gives the b=0 below. Its other unset fields are written too:
        // c=50 for no output interface, -1 for prefixes and ports.
        m.match.present = MATCH_INPUT_INTERFACE | MATCH_SOURCE_MAC;
        m.match.source_mac = "00:11:22:33:44:55";
        m.valid = true;
        m.to_unit = 1;
        m.forwarded = 0;
        m.finalise();
        EXPECT_EQ(std::string(m.record.peek()),
                  "a=129;b=0;c=50;d=0;m=00:11:22:33:44:55;e=0.0.0.0;f=-1;g=-1;h=-1;i=0.0.0.0;"
                  "j=-1;k=-1;l=-1;o=1;z=1;p=1;q=0");
        custom_nat n(*store, 0);
        fill(n.match, 6);
        n.valid = true;
        n.action = custom_nat::DESTINATION_NAT;
        n.chain = custom_nat::LOCAL;
        n.target_interface = ifc::NONE;
        n.target = address("10.10.10.30");
        n.target_end = address("10.10.10.31");
        n.target_port = 80;
        n.target_port_end = 81;
        n.drop_direct = true;
        n.finalise();
        // Here q is the action and x the chain, and p=50 is the id for no interface, as in c=50
        // above. The drop flag comes last and reuses the letter d, which the match has already
        // used for the protocol.
        EXPECT_EQ(std::string(n.record.peek()),
                  std::string(full_match) +
                      "o=1;z=1;q=1;x=2;p=50;r=10.10.10.30;s=10.10.10.31;t=80;u=81;d=1");
        ASSERT_TRUE(store->write(std::cout, false, false));
    }
    auto again = same_store();
    // The entries are constructed before the read and take their values after it: read() brings
    // the text into the store, and each update() parses the entry's own record into its fields. An
    // update() ahead of the read would find nothing of what was saved.
    port_forward f(*again, 0);
    custom_filter c(*again, 0);
    mac_filter m(*again, 0);
    custom_nat n(*again, 0);
    ASSERT_TRUE(again->read(std::cout, false));
    f.update();
    c.update();
    m.update();
    n.update();
    // One expected match is refilled as the checks go on, since the custom filter was saved with
    // protocol 17 and the forward and NAT entries with 6.
    packet_match expected;
    fill(expected, 6);
    expect_same(f.match, expected);
    EXPECT_TRUE(f.valid);
    EXPECT_TRUE(f.enabled);
    EXPECT_EQ(f.target, address("10.10.10.20"));
    EXPECT_EQ(f.target_port, 8080);
    EXPECT_EQ(f.target_port_end, 8090);
    fill(expected, 17);
    expect_same(c.match, expected);
    EXPECT_TRUE(c.valid);
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.chain, custom_filter::TO_UNIT);
    EXPECT_EQ(c.action, 1);
    EXPECT_EQ(m.match.present, MATCH_INPUT_INTERFACE | MATCH_SOURCE_MAC);
    EXPECT_EQ(m.match.input_interface, ifc::LAN);
    EXPECT_EQ(m.match.source_mac, "00:11:22:33:44:55");
    EXPECT_EQ(m.to_unit, 1);
    EXPECT_EQ(m.forwarded, 0);
    fill(expected, 6);
    expect_same(n.match, expected);
    EXPECT_EQ(n.action, custom_nat::DESTINATION_NAT);
    EXPECT_EQ(n.chain, custom_nat::LOCAL);
    EXPECT_EQ(n.target_interface, ifc::NONE);
    EXPECT_EQ(n.target, address("10.10.10.30"));
    EXPECT_EQ(n.target_end, address("10.10.10.31"));
    EXPECT_EQ(n.target_port, 80);
    EXPECT_EQ(n.target_port_end, 81);
    EXPECT_TRUE(n.drop_direct);
}

// The match takes the first "d" as its protocol; a custom NAT entry's
// drop flag is the second; a custom filter's record with two has only
// the first taken.
TEST(FirewallRecords, TwoDKeys) {
    auto store = fresh_store();
    custom_nat n(*store, 0);
    // Both meanings of d in one record: 17 goes to the match as the protocol and the later d=1
    // sets the drop flag. Reordering the keys when writing would swap the two on the next read.
    n.record.set("a=4;d=17;o=1;q=1;d=1");
    n.update();
    EXPECT_EQ(n.match.protocol, 17);
    EXPECT_TRUE(n.drop_direct);
    n.record.set("a=4;d=17;o=1;q=1");
    // Cleared by hand, because the update before left it true. The check that follows therefore
    // shows that a lone d=17 is not taken for the drop flag; it does not show that an update
    // clears a flag set earlier.
    n.drop_direct = false;
    n.update();
    EXPECT_FALSE(n.drop_direct) << "one d: only the protocol";
    custom_filter c(*store, 0);
    c.record.set("a=4;d=6;d=17;o=1");
    c.update();
    EXPECT_EQ(c.match.protocol, 6);
}

// A record holds 196 characters: a custom NAT rule with every field at its
// widest and a canonical MAC fills it exactly, so any longer MAC text would
// cut its own keys (drop flag, ports, target) off; the MAC is checked.
TEST(FirewallRecords, TheWidestCustomNatRecord) {
    auto store = fresh_store();
    custom_nat n(*store, 0);
    auto& m = n.match;
    m.input_interface = ifc::DSL_FIRST;
    m.output_interface = ifc::IPSEC_FIRST + 3;
    m.protocol = 132;   // three digits; its port bits go, the ports stay stored
    // The input interface and MAC bits together make 129, so with both still set the a value keeps
    // three digits and its full width. Clearing the port bits shortens nothing else, as the port
    // values are written whether or not their bits are set.
    m.present = 0xff & ~(MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT);
    m.source_mac = "aa:bb:cc:dd:ee:ff";
    m.source = address("255.255.255.255");
    m.source_prefix = 32;
    m.source_port = 65535;
    m.source_port_end = 65535;
    m.destination = address("255.255.255.255");
    m.destination_prefix = 32;
    m.destination_port = 65535;
    m.destination_port_end = 65535;
    n.valid = true;
    n.action = custom_nat::DESTINATION_NAT;
    n.chain = custom_nat::LOCAL;
    n.target_interface = ifc::NONE;
    n.target = address("255.255.255.254");
    n.target_end = address("255.255.255.255");
    n.target_port = 65535;
    n.target_port_end = 65535;
    n.drop_direct = true;
    n.finalise();
    EXPECT_EQ(std::strlen(n.record.peek()), 196u) << n.record.peek();
    // Reads the record afresh at each call, so it reports on the latest finalise(). The length
    // test comes first because size() is unsigned: on a shorter text, size() - 4 would wrap to a
    // huge position and compare() would throw.
    auto ends_with_drop_flag = [&] {
        std::string const r = n.record.peek();
        return r.size() >= 4 && r.compare(r.size() - 4, 4, ";d=1") == 0;
    };
    EXPECT_TRUE(ends_with_drop_flag());

    // Three characters longer than a canonical MAC, in a record that was exactly full, so the four
    // characters of ";d=1" no longer fit whole. finalise() writes the text as it stands; it is
    // validate() that refuses it and clears the valid flag.
    m.source_mac = "aa:bb:cc:dd:ee:ff:00";
    n.finalise();
    EXPECT_FALSE(ends_with_drop_flag()) << "a longer text cuts the drop flag";
    EXPECT_EQ(n.validate(), 8);
    EXPECT_FALSE(n.valid);
    // Upper case is accepted and replaced by the lower case form in the entry itself, so what a
    // later finalise() writes has the canonical 17 characters.
    m.source_mac = "AA:BB:CC:DD:EE:FF";
    EXPECT_EQ(n.validate(), 0);
    EXPECT_EQ(m.source_mac, "aa:bb:cc:dd:ee:ff");
}

// Each row builds an entry, breaks or bends one thing and gives the code validate() returns. The
// codes belong to the entry type: a bad MAC is 6 for a custom filter, 5 for a forward, 1 for a MAC
// filter and 8 for a NAT entry. Where a row also looks at what validation changed, it returns 100
// plus the code on a mismatch, so that this cannot pass for a validation code.
TEST(FirewallRecords, Validation) {
    auto store = fresh_store();
    struct row {
        char const* what;
        // A plain function pointer is enough because none of the lambdas captures anything; the
        // store comes in as the argument. An entry lives just for its row, which lets the rows use
        // index 0 again and again.
        int (*check)(lum::configs::agent&);
        int code;
    };
    row const rows[] = {
        {"filter: ICMP with port bits loses them",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             f.match.present = MATCH_PROTOCOL | MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT;
             f.match.protocol = 1;
             // Port 99999 is out of range, yet the result is 0: with ICMP the port bits are
             // dropped before the ports are checked, and the protocol bit is left as the one
             // criterion. Checking ranges first would refuse this entry.
             f.match.source_port = f.match.destination_port = 99999;
             int const code = f.validate();
             return code == 0 && f.valid && f.match.present == MATCH_PROTOCOL ? 0 : 100 + code;
         },
         0},
        {"filter: only ports, with ICMP",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             // The same dropping of port bits, but without the protocol bit nothing remains, so
             // the entry fails as one with nothing to match. The ports themselves are valid, which
             // rules out a range error as the cause.
             f.match.present = MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT;
             f.match.protocol = 1;
             f.match.source_port = f.match.destination_port = 80;
             return f.validate();
         },
         5},
        {"filter: chain 1 drops the output bit, chain 2 the input bit",
         [](lum::configs::agent& a) {
             // Traffic ending in the unit has no output interface and traffic it sends has no
             // input interface, so validation removes the bit that cannot apply and keeps the
             // other. The two codes are ignored; the row looks at the bits alone.
             custom_filter in(a, 0), out(a, 1);
             in.chain = custom_filter::TO_UNIT;
             out.chain = custom_filter::FROM_UNIT;
             in.match.present = out.match.present = MATCH_INPUT_INTERFACE | MATCH_OUTPUT_INTERFACE;
             in.validate();
             out.validate();
             return in.match.present == MATCH_INPUT_INTERFACE &&
                            out.match.present == MATCH_OUTPUT_INTERFACE
                        ? 0
                        : 1;
         },
         0},
        {"filter: source address unset",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             f.match.present = MATCH_SOURCE_ADDRESS;
             f.match.source = address("0.0.0.0");
             return f.validate();
         },
         1},
        {"filter: source port end below the port",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             f.match.present = MATCH_PROTOCOL | MATCH_SOURCE_PORT;
             f.match.protocol = 6;
             f.match.source_port = 100;
             f.match.source_port_end = 99;
             return f.validate();
         },
         2},
        {"filter: destination port 0",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             f.match.present = MATCH_DESTINATION_PORT;
             // The protocol bit is not set, only the number. That is enough for the port bit to be
             // kept and port 0 to be refused: validation goes by the protocol's number here, not
             // by its presence bit.
             f.match.protocol = 17;
             f.match.destination_port = 0;
             return f.validate();
         },
         4},
        {"filter: nothing to match",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             return f.validate();
         },
         5},
        {"filter: a non-canonical MAC",
         [](lum::configs::agent& a) {
             custom_filter f(a, 0);
             f.match.present = MATCH_SOURCE_MAC;
             f.match.source_mac = "00:11:22:33:44";
             return f.validate();
         },
         6},
        {"forward: target port 8080 to 8079",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 6;
             f.match.destination_port = 80;
             f.target = address("10.10.10.20");
             f.target_port = 8080;
             // An end below the start is refused, while the next row leaves the end unset and
             // passes as the single port 8080. An unset end therefore must not be compared with
             // the start.
             f.target_port_end = 8079;
             return f.validate();
         },
         4},
        {"forward: target port 8080 alone",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 6;
             f.match.destination_port = 80;
             f.target = address("10.10.10.20");
             f.target_port = 8080;
             return f.validate();
         },
         0},
        {"forward: protocol 47 has no ports to check",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 47;
             f.target = address("10.10.10.20");
             return f.validate();
         },
         0},
        {"forward: TCP without a destination port",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             // A forward needs a destination port as soon as its protocol is TCP, though no
             // presence bit is set here. The row with protocol 47 passes without one, as that
             // protocol has no ports.
             f.match.protocol = 6;
             f.target = address("10.10.10.20");
             return f.validate();
         },
         1},
        {"forward: source bit without an address",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 47;
             f.match.present = MATCH_SOURCE_ADDRESS;
             f.target = address("10.10.10.20");
             return f.validate();
         },
         2},
        {"forward: no target",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 47;
             return f.validate();
         },
         3},
        {"forward: a non-canonical MAC",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 47;
             f.match.present = MATCH_SOURCE_MAC;
             // The text begins with a complete MAC address, so this row fails only if the whole
             // text is checked. Accepting a valid beginning would let the rest through into the
             // stored record.
             f.match.source_mac = "00:11:22:33:44:55; reboot";
             f.target = address("10.10.10.20");
             return f.validate();
         },
         5},
        {"forward: a MAC in either case is stored canonical",
         [](lum::configs::agent& a) {
             port_forward f(a, 0);
             f.match.protocol = 47;
             f.match.present = MATCH_SOURCE_MAC;
             f.match.source_mac = "0:A:b:C:d:E";
             f.target = address("10.10.10.20");
             int const code = f.validate();
             return code == 0 && f.match.source_mac == "00:0a:0b:0c:0d:0e" ? 0 : 100 + code;
         },
         0},
        {"MAC filter: a non-canonical MAC",
         [](lum::configs::agent& a) {
             mac_filter f(a, 0);
             // The MAC bit is not set, yet the text is checked: for this entry type the address is
             // looked at in any case. The next row shows the other side of it, a good address
             // passing while the presence bits stay at the input interface alone.
             f.match.source_mac = "00:11:22:33:44:55:66";
             return f.validate();
         },
         1},
        {"MAC filter: a new entry is for the LAN",
         [](lum::configs::agent& a) {
             mac_filter f(a, 0);
             f.match.source_mac = "00:11:22:33:44:55";
             int const code = f.validate();
             return code == 0 && f.match.present == MATCH_INPUT_INTERFACE &&
                            f.match.input_interface == ifc::LAN
                        ? 0
                        : 100 + code;
         },
         0},
        {"NAT: destination NAT on chain 1",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             n.action = custom_nat::DESTINATION_NAT;
             n.chain = 1;
             return n.validate();
         },
         1},
        {"NAT: destination NAT of local traffic drops the input bit",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             n.action = custom_nat::DESTINATION_NAT;
             n.chain = custom_nat::LOCAL;
             // Local traffic has not arrived on an interface, so the input bit is dropped and the
             // output bit is left as the criterion. An address is given to keep the missing target
             // from being what fails.
             n.match.present = MATCH_INPUT_INTERFACE | MATCH_OUTPUT_INTERFACE;
             n.target = address("10.10.10.30");
             int const code = n.validate();
             return code == 0 && n.match.present == MATCH_OUTPUT_INTERFACE ? 0 : 100 + code;
         },
         0},
        {"NAT: destination ports of ICMP go, nothing is left",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             // Order of the steps again: the ICMP port bit goes first and the test for an empty
             // match comes after it, giving 7. The other way round the entry would pass and match
             // everything.
             n.match.present = MATCH_DESTINATION_PORT;
             n.match.protocol = 1;
             n.target = address("10.10.10.30");
             return n.validate();
         },
         7},
        {"NAT: source ports out of range",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             n.match.present = MATCH_SOURCE_PORT;
             n.match.protocol = 6;
             n.match.source_port = 70000;
             return n.validate();
         },
         3},
        {"NAT: an explicit target without an address",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             // A new entry's target is an explicit address, so leaving it unset fails with 6. The
             // next row differs in naming a target interface instead, and then no address is asked
             // for.
             n.match.present = MATCH_OUTPUT_INTERFACE;
             return n.validate();
         },
         6},
        {"NAT: a target interface needs no address",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             n.match.present = MATCH_OUTPUT_INTERFACE;
             n.target_interface = ifc::WAN_PORT;
             return n.validate();
         },
         0},
        {"NAT: a non-canonical MAC",
         [](lum::configs::agent& a) {
             custom_nat n(a, 0);
             n.match.present = MATCH_SOURCE_MAC;
             n.match.source_mac = "bad";
             // A target interface is named so that a missing target address cannot be the reason
             // for the failure, which leaves the MAC.
             n.target_interface = ifc::WAN_PORT;
             return n.validate();
         },
         8},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.check(*store), r.code) << r.what;
}

// Flags read true for any non-zero number; ports unsigned, a port the rule
// builder cannot use stays stored until it replaces it; the letters the
// record does not use are ignored.
TEST(FirewallRecords, PacketFilterRecord) {
    auto store = fresh_store();
    // The constructor takes the by-class flag, the interface and the class. The record key follows
    // from them: interface 5 gives "pkt-filter-5", and class 2 below gives "pkt-filter-cls-2". A
    // changed key would leave the settings stored under the old one unread.
    packet_filter f(*store, false, ifc::WAN_PORT, 0);
    EXPECT_STREQ(f.record.key(), "pkt-filter-5");
    // Mixes values that need care: b=7 and w=-3 are true flags, h=-1 is a port that becomes huge
    // when read unsigned and is held as 65536, and l, o and y are not used by this record. Keys
    // left out, such as d, e and n, keep the defaults of the filter.
    f.record.set("z=0;b=7;c=0;f=1;a=0;w=-3;h=-1;g=1;j=2323;i=1;s=1;k=99999;l=1;o=1;y=9");
    f.update();
    auto const& s = f.settings;
    EXPECT_EQ(s.default_policy, 0u);
    EXPECT_TRUE(s.syn_flood_limit);
    EXPECT_FALSE(s.tcp_flag_check);
    EXPECT_FALSE(s.echo_limit);
    EXPECT_TRUE(s.icmp_type_check);
    EXPECT_TRUE(s.services[WEB].enabled);
    EXPECT_EQ(s.services[WEB].port, 0);
    EXPECT_TRUE(s.services[SECURE_WEB].enabled);
    EXPECT_EQ(s.services[SECURE_WEB].port, 65536) << "out of range";
    EXPECT_EQ(s.services[TELNET].port, 2323);
    EXPECT_EQ(s.services[SSH].port, 22);
    EXPECT_TRUE(s.ping);
    EXPECT_TRUE(s.services[SNMP].enabled);
    // Works on a copy, so the filter itself keeps the unusable ports until the copy is assigned
    // back. Three ports are replaced by their service's standard one: 0 by 80, 65536 by 443 and
    // the stored 99999 by 161. Port 2323 is usable and stays.
    filter_settings fixed = s;
    EXPECT_TRUE(fixed.normalise_ports());
    EXPECT_EQ(fixed.services[WEB].port, 80);
    EXPECT_EQ(fixed.services[SECURE_WEB].port, 443);
    EXPECT_EQ(fixed.services[TELNET].port, 2323);
    EXPECT_EQ(fixed.services[SNMP].port, 161);
    f.settings = fixed;
    f.finalise();
    // Flags are written back as 0 or 1, so the 7 and the -3 read above both come out as 1. The
    // keys do not follow the alphabet, and their order here is the order of writing.
    EXPECT_STREQ(f.record.peek(),
                 "z=0;b=1;c=0;d=0;e=1;f=1;a=80;w=1;h=443;g=1;j=2323;m=0;n=22;i=1;s=1;k=161");

    // Untouched filters, to show the defaults by kind: policy 0 for classes 2 and 3, policy 1 for
    // class 4 and for the LAN. The LAN record below is then a full listing of defaults, with all
    // services closed.
    packet_filter vpn(*store, true, 0, 2), ppp(*store, true, 0, 3), gre(*store, true, 0, 4),
        lan(*store, false, ifc::LAN, 0);
    EXPECT_STREQ(vpn.record.key(), "pkt-filter-cls-2");
    EXPECT_EQ(vpn.settings.default_policy, 0u);
    EXPECT_EQ(ppp.settings.default_policy, 0u);
    EXPECT_EQ(gre.settings.default_policy, 1u);
    EXPECT_EQ(lan.settings.default_policy, 1u);
    lan.finalise();
    EXPECT_STREQ(lan.record.peek(),
                 "z=1;b=0;c=1;d=0;e=1;f=0;a=80;w=0;h=443;g=0;j=23;m=0;n=22;i=0;s=0;k=161");

    // the policy is unsigned but written with %d: what it writes reads back
    struct policy_row {
        char const* stored;
        std::uint32_t read;
        char const* written;
    };
    // The same 32 bits in two spellings: 2588888795 - 4294967296 = -1706078501, so both read as
    // one value. Numbers beyond the range are clamped and not wrapped: large ones to UINT32_MAX,
    // which is written as -1, and very negative ones to 0x80000000.
    policy_row const policies[] = {
        {"z=2588888795", 2588888795u, "z=-1706078501;"},
        {"z=-1706078501", 2588888795u, "z=-1706078501;"},
        {"z=-1", UINT32_MAX, "z=-1;"},
        {"z=99999999999", UINT32_MAX, "z=-1;"},
        {"z=-99999999999", 0x80000000u, "z=-2147483648;"},
    };
    for (auto const& r : policies) {
        // A new filter for each row, so no policy is carried over from the row before.
        packet_filter p(*store, false, ifc::LOOPBACK, 0);
        p.record.set(r.stored);
        p.update();
        EXPECT_EQ(p.settings.default_policy, r.read) << r.stored;
        p.finalise();
        // rfind() with start position 0 can match only at the beginning, which makes this a prefix
        // test. The rest of the record, with the filter's other settings, is not compared.
        EXPECT_EQ(std::string(p.record.peek()).rfind(r.written, 0), 0u) << r.stored;
    }
}

// The class flags are digits: a record of a=1;2=1 opens the first WAN
// and class 2.  Letters past the WAN count and digits above 4 are ignored.
TEST(FirewallRecords, ServiceAccessRecord) {
    std::vector<bool> wans(2, false);
    std::array<bool, class_count> classes{};
    read_service_access_record(read_settings("a=1;2=1;"), wans, classes);
    EXPECT_EQ(wans, (std::vector<bool>{true, false}));
    EXPECT_EQ(classes, (std::array<bool, class_count>{false, false, true, false, false}));
    // Reads into the flags the first record left. Class 2 is not named here and stays true, so a
    // key that is missing changes nothing, while a=0 does close the first WAN. With two WANs, c
    // and z fall outside, as do 5 and 9 with five classes.
    read_service_access_record(read_settings("a=0;b=1;c=1;z=1;4=1;5=1;9=1;"), wans, classes);
    EXPECT_EQ(wans, (std::vector<bool>{false, true}));
    EXPECT_EQ(classes, (std::array<bool, class_count>{false, false, true, false, true}));
    // the walk ends at a setting without "="
    wans.assign(2, false);
    // The b=1 behind the malformed setting is not reached, so the second WAN keeps the false it
    // was reset to. Without that reset it would still be true from the read before and the check
    // would fail.
    read_service_access_record(read_settings("a=1;bogus;b=1;"), wans, classes);
    EXPECT_EQ(wans, (std::vector<bool>{true, false}));
}

// The protocol modules: (flags, DSL module, loaded before) -> the platform
// calls in order.
TEST(FirewallRecords, ProtocolModules) {
    struct row {
        char const* what;
        module_flags flags;
        bool dsl;
        module_flags loaded;
        std::vector<std::string> calls;
        module_flags after;
    };
    module_flags const none{};
    // The flags stand in the order ftp, tftp, h323, pptp, irc. Each helper is a pair of modules,
    // loaded with conntrack first and unloaded with nat first, because the nat module uses the
    // conntrack one and the kernel does not remove a module still in use.
    row const rows[] = {
        {"nothing wanted, nothing loaded", none, false, none, {}, none},
        {"ftp and irc wanted",
         {true, false, false, false, true},
         false,
         none,
         {"load_module nf_conntrack_ftp", "load_module nf_nat_ftp", "load_module nf_conntrack_irc",
          "load_module nf_nat_irc"},
         {true, false, false, false, true}},
        {"loaded and wanted: nothing",
         {true, true, true, true, true},
         false,
         {true, true, true, true, true},
         {},
         {true, true, true, true, true}},
        {"h323 and pptp no longer wanted",
         none,
         false,
         {false, false, true, true, false},
         {"unload_module nf_nat_h323", "unload_module nf_conntrack_h323",
          "unload_module nf_nat_pptp", "unload_module nf_conntrack_pptp"},
         none},
        {"DSL module: tftp loaded, recorded as its flag",
         none,
         true,
         none,
         {"load_module nf_conntrack_tftp", "load_module nf_nat_tftp"},
         none},
        {"DSL module, flag set, loaded: nothing",
         {false, true, false, false, false},
         true,
         {false, true, false, false, false},
         {},
         {false, true, false, false, false}},
        {"DSL module, loaded, flag off: kept",
         none,
         true,
         {false, true, false, false, false},
         {},
         {false, true, false, false, false}},
    };
    for (auto const& r : rows) {
        lum::platform::clear_recorded();
        // The call updates this argument to what it regards as loaded, so the row's value is
        // copied and the result compared with the last column. In the DSL row with tftp loaded
        // that column is still all false: the flag is recorded, not the load.
        module_flags loaded = r.loaded;
        setup_conntrack_modules(r.flags, r.dsl, loaded);
        std::vector<std::string> calls;
        for (auto const& c : lum::platform::recorded())
            calls.push_back(c.name + " " + c.detail);
        EXPECT_EQ(calls, r.calls) << r.what;
        EXPECT_EQ(loaded, r.after) << r.what;
    }
    // with the DSL module and the tftp flag off, every call loads it again
    lum::platform::clear_recorded();
    // Two calls with two modules each make the 4 expected. The tftp entry stays false after the
    // first call, so the second sees it as not loaded and issues both loads again.
    module_flags loaded{};
    setup_conntrack_modules(none, true, loaded);
    setup_conntrack_modules(none, true, loaded);
    EXPECT_EQ(lum::platform::recorded().size(), 4u);
}

// ---- on a service's registry (LAN, Loopback and the WAN port: two pairs,
// one WAN entry)

// Letters past the pairs and past the WAN entries are ignored when read.
TEST(FirewallRecords, LettersPastTheInterfaces) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& store = s.get_arena().config;
        auto& fw = s.get_arena().firewall;
        auto& d = fw.get_data();
        qv::zel::firewall::service_access access(store, "Test");
        // Registered before the updates below, since fw.update() reaches the access's record
        // through the registration, and the access's list of WANs is checked right after it.
        fw.register_service_access(&access);
        ASSERT_EQ(d.pairs().size(), 2u);
        EXPECT_EQ(d.pairs()[0].local_id, ifc::LAN);
        EXPECT_EQ(d.pairs()[0].wan_id, ifc::WAN_PORT);
        EXPECT_EQ(d.pairs()[1].local_id, ifc::LOOPBACK);
        ASSERT_EQ(access.wan_count(), 1);
        EXPECT_EQ(access.wan_id(0), ifc::WAN_PORT);
        // The letters count positions and not interface ids: with two pairs, a is LAN to WAN and b
        // is Loopback to WAN, while c and d have no pair. The service access has one WAN entry, so
        // there b is already too far, and digits are classes.
        store.get("fw-napt-conf")->set("a=0;b=1;c=0;d=0;");
        store.get("fw-block-conf")->set("a=1;b=0;c=0;");
        store.get("fw-srvacs-Test")->set("a=0;b=1;3=1;");
        fw.update(false);
        fw.update(true);
        auto const pairs = d.pairs();
        EXPECT_FALSE(pairs[0].nat);
        EXPECT_TRUE(pairs[1].nat);
        EXPECT_TRUE(pairs[0].block);
        EXPECT_FALSE(pairs[1].block);
        EXPECT_FALSE(access.wan_flag(0));
        EXPECT_TRUE(access.class_flag(3));
        // Writing goes by what exists, so the surplus letters vanish from the stored text. The
        // service access gets a key for each of its classes, also for those the record had not
        // named.
        fw.finalise();
        EXPECT_STREQ(store.get("fw-napt-conf")->peek(), "a=0;b=1;");
        EXPECT_STREQ(store.get("fw-block-conf")->peek(), "a=1;b=0;");
        EXPECT_STREQ(store.get("fw-srvacs-Test")->peek(), "a=0;0=0;1=0;2=0;3=1;4=0;");
    });
}

namespace {

// Settings of every kind, as a user would make them.
void make_settings(qv::zel::firewall::manager& fw, service_access& access) {
    auto& d = fw.get_data();
    d.set_pair(0, false, false);
    d.set_pair(1, true, false);
    filter_settings web;
    web.default_policy = 1;
    web.syn_flood_limit = true;
    web.services[WEB] = {true, 8080};
    web.services[TELNET] = {true, 23};
    web.ping = true;
    d.set_filter(2, web);   // the WAN port's (LAN 0, Loopback 1, WAN 2)
    filter_settings gre;
    gre.default_policy = 0;
    // Class filters follow the interface filters: 0 to 2 are the interfaces, 3 to 5 are classes 2
    // to 4. Index 5 is thus class 4, whose default policy is 1, so the 0 set here can be told from
    // an unset one.
    d.set_filter(5, gre);
    d.set_conntrack_flags({true, false, false, true, false});
    d.set_mac_policy({1, 0});
    access.set_wan_flag(0, true);
    access.set_class_flag(2, true);
    {
        // The list's mutex is held from add() until the entry is filled and validated, because
        // other threads walk these lists and would otherwise meet a half-filled entry. The braces
        // end the lock before the next list is taken.
        lum::os::mutex_guard g(d.port_forwards.mutex());
        port_forward& f = *d.port_forwards[d.port_forwards.add()];
        f.match.present = MATCH_INPUT_INTERFACE | MATCH_PROTOCOL | MATCH_DESTINATION_PORT;
        f.match.input_interface = ifc::WAN_PORT;
        f.match.protocol = 6;
        f.match.destination_port = 2222;
        f.target = address("10.10.10.20");
        f.target_port = 22;
        // More than a check: validate() also sets the entry's valid flag, and entries that are not
        // valid are gone at the save.
        ASSERT_EQ(f.validate(), 0);
    }
    {
        lum::os::mutex_guard g(d.custom_filters.mutex());
        custom_filter& f = *d.custom_filters[d.custom_filters.add()];
        f.match.present = MATCH_PROTOCOL;
        f.match.protocol = 1;
        f.action = 1;
        ASSERT_EQ(f.validate(), 0);
    }
    {
        lum::os::mutex_guard g(d.mac_filters.mutex());
        mac_filter& f = *d.mac_filters[d.mac_filters.add()];
        // The bit is added with |= because a new MAC filter already has its input interface bit
        // set, for the LAN. A plain assignment would drop that.
        f.match.present |= MATCH_SOURCE_MAC;
        f.match.source_mac = "02:00:00:00:00:01";
        f.forwarded = 1;
        ASSERT_EQ(f.validate(), 0);
    }
    {
        lum::os::mutex_guard g(d.custom_nats.mutex());
        custom_nat& n = *d.custom_nats[d.custom_nats.add()];
        n.match.present = MATCH_OUTPUT_INTERFACE;
        n.match.output_interface = ifc::WAN_PORT;
        n.target_interface = ifc::WAN_PORT;
        ASSERT_EQ(n.validate(), 0);
    }
}

// What make_settings made, as read back.
void expect_settings(qv::zel::firewall::data& d, service_access& access) {
    auto const pairs = d.pairs();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_FALSE(pairs[0].nat);
    EXPECT_FALSE(pairs[0].block);
    EXPECT_TRUE(pairs[1].nat);
    EXPECT_FALSE(pairs[1].block);
    ASSERT_EQ(d.filter_count(), 6);
    auto const wan = d.filter(2);
    EXPECT_EQ(wan.interface_id, ifc::WAN_PORT);
    EXPECT_TRUE(wan.settings.syn_flood_limit);
    EXPECT_TRUE(wan.settings.services[WEB].enabled);
    EXPECT_EQ(wan.settings.services[WEB].port, 8080);
    EXPECT_TRUE(wan.settings.services[TELNET].enabled);
    EXPECT_TRUE(wan.settings.ping);
    EXPECT_TRUE(d.filter(5).by_class);
    EXPECT_EQ(d.filter(5).cls, 4);
    EXPECT_EQ(d.filter(5).settings.default_policy, 0u);
    EXPECT_EQ(d.conntrack_flags(), (module_flags{true, false, false, true, false}));
    EXPECT_EQ(d.mac_policy().to_unit, 1);
    EXPECT_EQ(d.mac_policy().forwarded, 0);
    EXPECT_TRUE(access.wan_flag(0));
    EXPECT_TRUE(access.class_flag(2));
    EXPECT_FALSE(access.class_flag(1));
    ASSERT_EQ(d.port_forwards.size(), 1);
    EXPECT_EQ(d.port_forwards[0]->match.destination_port, 2222);
    EXPECT_EQ(d.port_forwards[0]->target_port, 22);
    ASSERT_EQ(d.custom_filters.size(), 1);
    EXPECT_EQ(d.custom_filters[0]->match.protocol, 1);
    ASSERT_EQ(d.mac_filters.size(), 1);
    EXPECT_EQ(d.mac_filters[0]->match.source_mac, "02:00:00:00:00:01");
    EXPECT_EQ(d.mac_filters[0]->forwarded, 1);
    ASSERT_EQ(d.custom_nats.size(), 1);
    EXPECT_EQ(d.custom_nats[0]->target_interface, ifc::WAN_PORT);
}

}  // namespace

// Everything the firewall stores, through a save and a fresh read (a
// second firewall data on a store of its own, over the same registry).
TEST(FirewallRecords, SettingsThroughASaveAndAFreshRead) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& fw = s.get_arena().firewall;
        service_access access(s.get_arena().config, "Test");
        fw.register_service_access(&access);
        // Reading comes before the settings are made; done afterwards, it would put the stored
        // values over them.
        s.read_config();
        make_settings(fw, access);
        ASSERT_TRUE(s.write_config());
        EXPECT_STREQ(s.get_arena().config.get("fw-srvacs-Test")->peek(), "a=1;0=0;1=0;2=1;3=0;4=0;");

        qv::zel::store again(s.get_arena().shell, "/again", qv::zel::store::flash);
        qv::zel::firewall::data fresh(again, s.get_arena().interface_registry);
        service_access fresh_access(again, "Test");
        // The access and the interfaces are set up before the first read, so there are pairs,
        // filters and WAN entries for the records to go to. Then follow two rounds of reading and
        // updating, with false first and true second. fresh shares the interface registry with the
        // running service, but its store and all its settings are its own.
        fresh.register_service_access(&fresh_access);
        fresh.setup_interfaces(again);
        ASSERT_TRUE(again.read(std::cout, false));
        fresh.update(false);
        ASSERT_TRUE(again.read(std::cout, false));
        fresh.update(true);
        expect_settings(fresh, fresh_access);
    });
}

// A saved configuration is there after a restart: a second service on the
// same flash.
TEST(FirewallRecords, SettingsSurviveARestart) {
    service_options first{wan_board};
    with_service(first, [](qv::zel::service& s) {
        service_access access(s.get_arena().config, "Test");
        s.get_arena().firewall.register_service_access(&access);
        s.read_config();
        make_settings(s.get_arena().firewall, access);
        ASSERT_TRUE(s.write_config());
    });
    service_options second{wan_board};
    // Keeps the flash of the first service. That service has been taken down by now, so what the
    // second one finds can have come only from the saved configuration.
    second.keep_flash = true;
    with_service(second, [](qv::zel::service& s) {
        service_access access(s.get_arena().config, "Test");
        s.get_arena().firewall.register_service_access(&access);
        s.read_config();
        expect_settings(s.get_arena().firewall.get_data(), access);
    });
}

// The web and the owners change the packet filters, pairs and service
// accesses while the monitor reloads: a reload's copy holds each setting
// as one setter left it, never half of one and half of the next.
TEST(FirewallRecords, SettingsChangedWhileAReloadCopiesThem) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& fw = s.get_arena().firewall;
        auto& d = fw.get_data();
        service_access access(s.get_arena().config, "Test");
        fw.register_service_access(&access);
        constexpr int rounds = 20000;
        constexpr int wan_filter = 2;
        // The two states differ in port, enabled flag and ping at once: 8080, true and true
        // against the default 80, false and false. Any mixture, such as enabled with port 80,
        // therefore betrays a copy taken in the middle of a setter.
        filter_settings on;
        on.services[WEB] = {true, 8080};
        on.ping = true;
        filter_settings const off;
        std::thread writer([&] {
            for (int i = 0; i < rounds; ++i) {
                bool const odd = i % 2 != 0;
                d.set_filter(wan_filter, odd ? on : off);
                d.set_pair(0, odd, odd);
                // Clearing and adding are three separate calls, so a copy may rightly hold none,
                // one or two rules. More than two would mean that it missed a clear.
                access.clear_setup();
                access.add_rule(PROTOCOL_TCP, 5000);
                access.add_rule(PROTOCOL_UDP, 5000);
            }
        });
        int torn = 0;
        for (int i = 0; i < rounds; ++i) {
            auto const c = d.copy_settings();
            auto const& web = c.filters.at(wan_filter).settings.services[WEB];
            auto const& pair = c.pairs.at(0);
            // Past the accesses the arena's managers register (dynamic routing).
            auto const test = std::find_if(c.accesses.begin(), c.accesses.end(),
                                           [](auto const& a) { return a.name == "Test"; });
            auto const& rules = test->rules;
            // Compares values within one setting and not across settings: the filter may be from
            // one round and the pair from the next, as the writer sets them one after the other.
            // The pair's two flags are set to the same value each round, so a difference between
            // them is a torn copy.
            bool const whole = (web.enabled ? web.port == 8080 : web.port == 80) &&
                               web.enabled == c.filters.at(wan_filter).settings.ping &&
                               pair.nat == pair.block && rules.size() <= 2;
            torn += !whole;
        }
        // Joined before the check and before the block ends, as the writer uses the access and the
        // two filter settings of this block by reference.
        writer.join();
        EXPECT_EQ(torn, 0);
    });
}

// An entry naming an interface that is not registered is invalid (and
// gone at the save); an inactive aggregate member still validates.
TEST(FirewallRecords, InterfaceReferences) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& registry = s.get_arena().interface_registry;
        auto& fw = s.get_arena().firewall;
        auto& d = fw.get_data();
        ifc::aggregate_interface group;
        ifc::data* member =
            registry.register_interface(ifc::IPSEC_FIRST, "Tunnel", "tst+", ifc::interface_class::vpn, false);
        // The member and the group point at each other. The group is a local of this test, which
        // is why the interface has to be deleted from the registry at the end, before the group
        // goes out of scope.
        member->aggregate = &group;
        member->active = false;
        group.members.push_back(member);
        auto add_forward = [&](int on) {
            lum::os::mutex_guard g(d.port_forwards.mutex());
            port_forward& f = *d.port_forwards[d.port_forwards.add()];
            f.match.present = MATCH_INPUT_INTERFACE;
            f.match.input_interface = on;
            f.match.protocol = 47;
            f.target = address("10.10.10.20");
            // Validation of an entry looks at its own fields and not at the registry: this passes
            // for the unregistered interface too. Finding such references is the job of
            // validate_interfaces().
            ASSERT_EQ(f.validate(), 0);
        };
        add_forward(ifc::WAN_PORT);
        add_forward(ifc::IPSEC_FIRST);
        add_forward(ifc::SERIAL_PPP_FIRST + 3);   // never registered
        {
            lum::os::mutex_guard g(d.custom_nats.mutex());
            custom_nat& n = *d.custom_nats[d.custom_nats.add()];
            n.match.present = MATCH_PROTOCOL;
            n.target_interface = ifc::DSL_FIRST;
            ASSERT_EQ(n.validate(), 0);
        }
        // Returns true when it marked something, here the third forward and the NAT entry with its
        // unregistered target interface. Marked entries stay in their lists until the save, so the
        // second call finds them already invalid and returns false.
        EXPECT_TRUE(fw.validate_interfaces());
        EXPECT_FALSE(fw.validate_interfaces()) << "nothing more to mark";
        ASSERT_TRUE(s.write_config());
        // Three forwards were added and the save removed one; the other two keep their order. The
        // inactive tunnel is among them because being registered is what counts, not being active.
        // The stored count follows the shortened list.
        ASSERT_EQ(d.port_forwards.size(), 2);
        EXPECT_EQ(d.port_forwards[0]->match.input_interface, ifc::WAN_PORT);
        EXPECT_EQ(d.port_forwards[1]->match.input_interface, ifc::IPSEC_FIRST);
        EXPECT_EQ(d.custom_nats.size(), 0);
        EXPECT_STREQ(s.get_arena().config.get("port-fwd-entries")->peek(), "2");
        registry.delete_interface(ifc::IPSEC_FIRST);
    });
}

// The match options, as iptables takes them.
TEST(FirewallRecords, MatchOptions) {
    with_service({wan_board}, [](qv::zel::service& s) {
        auto& fw = s.get_arena().firewall;
        struct row {
            char const* what;
            void (*make)(packet_match&);
            char const* options;
        };
        row const rows[] = {
            {"every criterion",
             [](packet_match& m) { fill(m, 6); },
             " -i eth1 -o eth0 -p 6 -m mac --mac-source '00:11:22:aa:bb:cc' -s 198.51.100.7/32"
             " --sport 1024:2048 -d 192.0.2.1/24 --dport 8000:8010"},
            {"nothing", [](packet_match&) {}, ""},
            {"ports without the protocol bit get their protocol first",
             [](packet_match& m) {
                 // The protocol bit is missing, but iptables knows --dport only after a -p, so the
                 // builder puts -p 17 right before it. The address has no prefix set and is
                 // written without a slash.
                 m.present = MATCH_DESTINATION_ADDRESS | MATCH_DESTINATION_PORT;
                 m.protocol = 17;
                 m.destination = address("192.0.2.1");
                 m.destination_port = 53;
             },
             " -d 192.0.2.1 -p 17 --dport 53"},
            {"both ports, one protocol",
             [](packet_match& m) {
                 // The protocol is needed by both port options but written once, before the first.
                 // An unset end gives a single port, as in --sport 1, and a set one gives the
                 // range 2:3.
                 m.present = MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT;
                 m.protocol = 6;
                 m.source_port = 1;
                 m.destination_port = 2;
                 m.destination_port_end = 3;
             },
             " -p 6 --sport 1 --dport 2:3"},
            {"an interface that is not registered",
             [](packet_match& m) {
                 // The presence bits are set, but neither id leads to a device name, so both
                 // options are left out. A caller gets a match without the interface limit and no
                 // error, which is why references are checked before rules are built.
                 m.present = MATCH_INPUT_INTERFACE | MATCH_OUTPUT_INTERFACE;
                 m.input_interface = ifc::DSL_FIRST;
                 m.output_interface = ifc::NONE;
             },
             ""},
            {"a MAC text is one word",
             [](packet_match& m) {
                 m.present = MATCH_SOURCE_MAC;
                 // The builder does not check the address, that is left to validate(). It puts the
                 // text in single quotes, so that a shell takes the semicolon and the spaces as
                 // part of one argument.
                 m.source_mac = "x; touch /tmp/pwned";
             },
             " -m mac --mac-source 'x; touch /tmp/pwned'"},
        };
        for (auto const& r : rows) {
            packet_match m;
            r.make(m);
            std::string out;
            fw.build_match_string(m, out);
            EXPECT_EQ(out, r.options) << r.what;
        }
    });
}
