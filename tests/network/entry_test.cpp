// One interface entry on its own: its stored record, its traffic totals
// from the kernel's counter text, the DHCP client's information lines and
// the log line of an event.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "daemon/log_support.h"
#include "lum/configs/agent.h"
#include "qv/zel/interface/counters.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/dhcp_info.h"
#include "qv/zel/interface/write_log.h"
#include "qv/zel/log.h"

using namespace qv::zel::interface;
using lum::tcpip::address;

namespace {

constexpr char const* store_base = "/tmp/entry-test/zel";

std::unique_ptr<lum::configs::agent> fresh_store() {
    std::filesystem::remove_all("/tmp/entry-test");
    return std::make_unique<lum::configs::agent>(store_base, 3, 5000, true, false, true);
}

// "unset" for an address never set.
std::string text(address const& a) { return a == address() ? "unset" : a.get_address_str(); }

}  // namespace

// "m", "i", "n", "g" and "t" reach only a user-configurable entry; "d" any.
TEST(Entry, RecordReadByConfigurability) {
    struct row {
        int line;
        bool configurable;
        char const* record;
        unsigned mode;
        char const* address;
        char const* netmask;
        char const* gateway;
        unsigned mtu;
        bool use_dns;
    } const rows[] = {
        {__LINE__, true, "m=1;d=0;i=10.1.2.3;n=255.255.0.0;g=10.1.0.1;t=1400", 1, "10.1.2.3",
         "255.255.0.0", "10.1.0.1", 1400, false},
        {__LINE__, false, "m=2;i=10.1.2.3;d=0", 0, "unset", "255.255.255.0", "unset", 1500, false},
        {__LINE__, false, "d=7", 0, "unset", "255.255.255.0", "unset", 1500, true},
        // other letters and a missing key leave the fields as they were
        {__LINE__, true, "x=5;m=2", 2, "unset", "255.255.255.0", "unset", 1500, true},
        // an address that does not parse leaves it unset
        {__LINE__, true, "i=10.1.2;t=9000", 0, "unset", "255.255.255.0", "unset",
         9000, true},
        {__LINE__, true, "", 0, "unset", "255.255.255.0", "unset", 1500, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        auto store = fresh_store();
        data e(WAN_PORT, "WAN", "eth1", interface_class::wan, r.configurable, *store);
        e.record.set(r.record);
        e.update();
        EXPECT_EQ(e.mode, r.mode);
        EXPECT_EQ(text(e.address), r.address);
        EXPECT_EQ(text(e.netmask), r.netmask);
        EXPECT_EQ(text(e.gateway), r.gateway);
        EXPECT_EQ(e.mtu, r.mtu);
        EXPECT_EQ(e.use_dns, r.use_dns);
    }
}

// What finalise writes is what a fresh store reads back after a save.
TEST(Entry, RecordRoundTripThroughASave) {
    auto store = fresh_store();
    {
        data e(LAN, "LAN", "eth0", interface_class::local, true, *store);
        e.mode = MODE_DHCP;
        e.use_dns = false;
        e.address = address("192.168.7.9");
        e.netmask = address("255.255.252.0");
        e.gateway = address("192.168.4.1");
        e.mtu = 1492;
        e.finalise();
        EXPECT_STREQ(e.record.peek(),
                     "m=2;d=0;i=192.168.7.9;n=255.255.252.0;g=192.168.4.1;t=1492");
        ASSERT_TRUE(store->write(std::cout, false, false));
    }
    lum::configs::agent again(store_base, 3, 5000, true, false, true);
    data e(LAN, "LAN", "eth0", interface_class::local, true, again);
    ASSERT_TRUE(again.read(std::cout, false));
    e.update();
    EXPECT_EQ(e.mode, MODE_DHCP);
    EXPECT_FALSE(e.use_dns);
    EXPECT_EQ(e.address, address("192.168.7.9"));
    EXPECT_EQ(e.netmask, address("255.255.252.0"));
    EXPECT_EQ(e.gateway, address("192.168.4.1"));
    EXPECT_EQ(e.mtu, 1492u);
    // an entry that never had an address writes 0.0.0.0
    data w(WAN_PORT, "WAN", "eth1", interface_class::wan, true, again);
    w.finalise();
    EXPECT_STREQ(w.record.peek(), "m=0;d=1;i=0.0.0.0;n=255.255.255.0;g=0.0.0.0;t=1500");
}

// Two entries of one display name: the first keeps the key, the second
// lives in memory and writes nothing over it.
TEST(Entry, SharedKeyStaysWithTheFirst) {
    auto store = fresh_store();
    data first(DSL_FIRST, "DSL", "xxx", interface_class::wan, false, *store);
    data second(static_cast<interfaces>(DSL_FIRST + 1), "DSL", "xxx", interface_class::wan, false, *store);
    EXPECT_TRUE(first.record_stored());
    EXPECT_FALSE(second.record_stored());
    first.use_dns = true;
    second.use_dns = false;
    first.finalise();
    second.finalise();
    EXPECT_STREQ(store->get("iface-DSL")->peek(), first.record.peek());
    EXPECT_EQ(store->get("iface-DSL"), &first.record);
}

// /proc/net/dev lines: the name before ':' must be the device itself.
TEST(Entry, CounterLineOfTheDevice) {
    std::string const header =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    struct row {
        int line;
        char const* body;
        char const* device;
        bool found;
        unsigned rx_bytes, rx_packets, tx_bytes, tx_packets;
    } const rows[] = {
        {__LINE__,
         " veth0: 9 8 0 0 0 0 0 0 7 6 0 0 0 0 0 0\n"
         "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n",
         "eth0", true, 1000, 10, 2000, 20},
        {__LINE__, " veth0: 9 8 0 0 0 0 0 0 7 6 0 0 0 0 0 0\n", "eth0", false, 0, 0, 0, 0},
        {__LINE__, "eth0:1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n", "eth0", true, 1000, 10,
         2000, 20},
        {__LINE__, "  eth0.5: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n", "eth0", false, 0, 0, 0, 0},
        // a 64-bit kernel counter keeps its low 32 bits
        {__LINE__, "  eth1: 4294967396 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", "eth1", true, 100, 1,
         0, 0},
        // the last line without its end is not read
        {__LINE__, "  eth1: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0", "eth1", false, 0, 0, 0, 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        device_counters c;
        ASSERT_EQ(find_device_counters(header + r.body, r.device, c), r.found);
        if (!r.found)
            continue;
        EXPECT_EQ(c.rx_bytes.value_or(99), r.rx_bytes);
        EXPECT_EQ(c.rx_packets.value_or(99), r.rx_packets);
        EXPECT_EQ(c.tx_bytes.value_or(99), r.tx_bytes);
        EXPECT_EQ(c.tx_packets.value_or(99), r.tx_packets);
    }
    device_counters short_line;
    ASSERT_TRUE(find_device_counters("eth0: 5 6\n", "eth0", short_line));
    EXPECT_EQ(short_line.rx_packets.value_or(0), 6u);
    EXPECT_FALSE(short_line.tx_bytes.has_value());
}

// Totals absorb the kernel's 32-bit wrap, and stay put while down.
TEST(Entry, TotalsFromTheKernelsCounters) {
    auto store = fresh_store();
    table_probe kernel;
    data e(LAN, "LAN", "eth0", interface_class::local, true, *store, kernel);
    auto counters = [&](char const* rx_bytes) {
        kernel.tables["dev"] = std::string(" veth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n  eth0: ") +
                               rx_bytes + " 3 0 0 0 0 0 0 50 4 0 0 0 0 0 0\n";
    };
    counters("4294967000");   // 296 below 2^32
    e.UpdateCounters();
    EXPECT_EQ(e.rx_bytes.total, 0u) << "down: not read";
    e.state = UP;
    e.UpdateCounters();
    EXPECT_EQ(e.rx_bytes.total, 4294967000u);
    EXPECT_EQ(e.rx_packets.total, 3u);
    EXPECT_EQ(e.tx_bytes.total, 50u);
    EXPECT_EQ(e.tx_packets.total, 4u);
    counters("100");
    e.UpdateCounters();
    EXPECT_EQ(e.rx_bytes.total, 4294967396ull);
    e.state = DOWN;
    counters("5000");
    e.UpdateCounters();
    EXPECT_EQ(e.rx_bytes.total, 4294967396ull) << "frozen while down";
    kernel.tables.clear();
    e.state = UP;
    e.UpdateCounters();
    EXPECT_EQ(e.rx_bytes.total, 4294967396ull) << "no table: nothing changes";
}

// The lines of the DHCP client's information file.
TEST(Entry, DhcpInformationLines) {
    struct row {
        int line;
        char const* text;
        char const* dns1;
        char const* dns2;
        char const* domain;
        char const* gateway;
        bool names, gateway_read;
    } const rows[] = {
        {__LINE__, "DNS=192.0.2.53,192.0.2.54\nDOMAIN=wan.example\nGATEWAY=192.0.2.1\n",
         "192.0.2.53", "192.0.2.54", "wan.example", "192.0.2.1", true, true},
        // one server: the second stays as it was
        {__LINE__, "DNS=192.0.2.53\n", "192.0.2.53", "10.9.9.9", "old.example", "10.0.0.1",
         true, false},
        // blank-separated: only the first counts
        {__LINE__, "DNS=192.0.2.53 192.0.2.54\n", "192.0.2.53", "10.9.9.9", "old.example",
         "10.0.0.1", true, false},
        // three servers: the third is passed over
        {__LINE__, "DNS=1.1.1.1,2.2.2.2,3.3.3.3\n", "1.1.1.1", "2.2.2.2", "old.example",
         "10.0.0.1", true, false},
        // a tag counts only at the start of its line
        {__LINE__, "NISDOMAIN=x\nXDNS=1.2.3.4\nMYGATEWAY=5.5.5.5\n", "10.8.8.8", "10.9.9.9",
         "old.example", "10.0.0.1", false, false},
        {__LINE__, "DOMAIN=\n", "10.8.8.8", "10.9.9.9", "", "10.0.0.1", true, false},
        // names are no addresses
        {__LINE__, "DNS=dns.example,192.0.2.54\nGATEWAY=router\n", "unset", "192.0.2.54",
         "old.example", "unset", true, true},
        {__LINE__, "GATEWAY= 192.0.2.9 \r\n", "10.8.8.8", "10.9.9.9", "old.example",
         "192.0.2.9", false, true},
        // the last line without its end is not read
        {__LINE__, "DNS=1.1.1.1", "10.8.8.8", "10.9.9.9", "old.example", "10.0.0.1", false,
         false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        dhcp_info info;
        info.dns[0] = address("10.8.8.8");
        info.dns[1] = address("10.9.9.9");
        info.domain = "old.example";
        info.gateway = address("10.0.0.1");
        read_dhcp_info(r.text, info);
        EXPECT_EQ(text(info.dns[0]), r.dns1);
        EXPECT_EQ(text(info.dns[1]), r.dns2);
        EXPECT_EQ(info.domain, r.domain);
        EXPECT_EQ(text(info.gateway), r.gateway);
        EXPECT_EQ(info.names_read, r.names);
        EXPECT_EQ(info.gateway_read, r.gateway_read);
    }
}

// "NET: interface <name>: events ..." with the NET source on, nothing without.
TEST(Entry, EventLogLines) {
    lum::test::datagram_receiver keeper("/tmp/monitor-log");
    ASSERT_TRUE(keeper.bound());
    auto store = fresh_store();
    data e(LAN, "LAN", "eth0", interface_class::local, true, *store);
    qv::zel::log::set_mask(1u << qv::zel::log::NET);
    struct row {
        unsigned long events;
        char const* line;
    } const rows[] = {
        {EVENT_STATE | EVENT_ADDRESS | EVENT_NETMASK, "NET: interface LAN: events S A M \n"},
        {EVENT_GATEWAY, "NET: interface LAN: events G \n"},
        {EVENT_EXTERNAL, "NET: interface LAN: events E\n"},
        {0x8f, "NET: interface LAN: events S A M G E\n"},
        {0x10, "NET: interface LAN: events \n"},
    };
    for (auto const& r : rows) {
        write_log(e, r.events);
        auto got = keeper.take(1);
        ASSERT_EQ(got.size(), 1u) << r.line;
        EXPECT_EQ(got[0], r.line);
    }
    qv::zel::log::set_mask(1u << qv::zel::log::MSG);
    write_log(e, EVENT_STATE);
    EXPECT_TRUE(keeper.take(1, 100).empty());
}
