// DSL connections: their records and bounds, the list operations, the
// module's network-state and DNS lines mapped onto the interface entries,
// the restart monitor.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "lum/configs/agent.h"
#include "qv/zel/arena.h"
#include "qv/zel/processes.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/dsl/virtual_interface.h"
#include "support/checks.h"
#include "support/device.h"
#include "wan/dsl_service.h"

using lum::test::captured_output;
using lum::test::with_own_service;
using namespace lum::test::dsl;
using qv::zel::dsl::connection;
using qv::zel::dsl::connection_data;
using qv::zel::dsl::ConnectionMonitor;
using qv::zel::service;
namespace iface = qv::zel::interface;

namespace {

// The store's records after a save, read back by the store's python3 peer.
std::map<std::string, std::string> saved_records(service& s) {
    // The configuration has to be written first, because the records are read from the newest zel
    // file in /etc/config and not from memory. This checks what a later start of the daemon would
    // find.
    EXPECT_TRUE(s.write_config());
    std::string const peer = lum::test::source_dir() + "/tests/runtime/configs_peer.py";
    std::map<std::string, std::string> out;
    std::string const text = lum::test::command_output(
        "f=$(ls -t /etc/config/zel.* | head -n 1); python3 '" + peer + "' decode \"$f\"");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The decoder prints a key, a tab and the value. Only the first tab splits, so a value may
        // hold tabs of its own, and lines without one are skipped.
        auto const tab = line.find('\t');
        if (tab != std::string::npos)
            out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// Takes one value out of a record such as "z=1;l=DSL-1". A key counts only at the start or right
// behind a semicolon, so the same letter inside a value isn't mistaken for it. A missing key gives
// an empty string.
std::string field(std::string const& record, char key) {
    std::string const start = std::string(1, key) + "=";
    std::size_t at = record.rfind(start, 0) == 0 ? 0 : record.find(";" + start);
    if (at == std::string::npos)
        return {};
    // Moves past the key: two characters at the start of the record, three when the semicolon was
    // found as well. In "z=1;l=DSL-1" the key l is found at 3 and its value begins at 6.
    at += at == 0 ? 2 : 3;
    // For the last field there is no further semicolon. The length then comes out larger than the
    // rest of the string, and substr stops at the end.
    return record.substr(at, record.find(';', at) - at);
}

// A manager of the test's own with real connections; the line up.
struct connections_rig : rig {
    explicit connections_rig(service& s) : rig(s) {
        // The manager's data is changed under its mutex, also here before any connection exists.
        lum::os::mutex_guard g(m.get_mutex());
        m.get_data().line_up = true;
    }
    // A new connection from the page: added (and started), then its
    // settings changed.
    connection& add(std::string const& params) {
        int const n = m.add_connection();
        EXPECT_GE(n, 0);
        connection& c = *m.get_connection(n);
        c.get_data().params.set(params.c_str());
        // Setting the record changes only the text; update() reads it into the fields. The
        // connection was already started with its defaults, so a slot asked for in the text comes
        // too late for that start.
        c.get_data().update();
        return c;
    }
    // The stored connections as the daemon reads them (both passes).
    std::vector<connection*> stored(std::vector<std::pair<std::string, std::string>> const& records) {
        // The order follows a start of the daemon. The count is set before the first pass, and the
        // records of the single connections between the two, so that the second pass reads them.
        // Setting them after update(true) would leave the connections at their defaults.
        auto& store = arena.config;
        store.get("dsl-conn-count")->set(std::to_string(records.size()).c_str());
        m.update(false);
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string const k = "dsl-conn-" + std::to_string(i);
            store.get((k + "-params").c_str())->set(records[i].first.c_str());
            store.get((k + "-ip-conf").c_str())->set(records[i].second.c_str());
        }
        m.update(true);
        std::vector<connection*> out;
        for (int n = 0; n < m.count_connections(); ++n)
            out.push_back(m.get_connection(n));
        return out;
    }
    // The usual case of the later tests: a single connection from the store, at position 0. It
    // throws if the manager made none.
    connection& one(std::string const& params, std::string const& ip_conf = {}) {
        return *stored({{params, ip_conf}}).at(0);
    }
};

}  // namespace

// ---------------------------------------------------------------- records

TEST(DslConnection, RecordsAndTheirBounds) {
    // Each row gives the records as stored and as written back, where nullptr leaves a record
    // unchecked. Fields left out get defaults, such as 8 for p and 35 for c, while values out of
    // range get others: p=300 becomes 0, and c=20 or c=70000 becomes 32. The unknown y=5 is
    // dropped. With s=3 the b of 2000 is cut to the a of 1000. With s=0 all three rates are
    // written as 0.
    struct row {
        int line;
        char const* params;
        char const* ip_conf;
        int index;
        char const* written_params;
        char const* written_ip_conf;
    } const rows[] = {
        {__LINE__, "", "", 2, "z=0;l=DSL-3;p=8;c=35;s=0;a=0;b=0;d=0;q=0;x=2;t=1;e=0;u=0",
         "a=0;m=1;i=0.0.0.0;s=0.0.0.0;g=0.0.0.0;d=1"},
        {__LINE__, "s=3;a=1000;b=2000;z=1", "", 0,
         "z=1;l=DSL-1;p=8;c=35;s=3;a=1000;b=1000;d=1000000;q=0;x=0;t=1;e=0;u=0", nullptr},
        {__LINE__, "s=0;a=0", "", 0, "z=0;l=DSL-1;p=8;c=35;s=0;a=0;b=0;d=0;q=0;x=0;t=1;e=0;u=0",
         nullptr},
        {__LINE__, "s=1;a=0", "", 0,
         "z=0;l=DSL-1;p=8;c=35;s=1;a=255000;b=0;d=0;q=0;x=0;t=1;e=0;u=0", nullptr},
        {__LINE__, "p=300;c=20", "", 0, "z=0;l=DSL-1;p=0;c=32;s=0;a=0;b=0;d=0;q=0;x=0;t=1;e=0;u=0",
         nullptr},
        {__LINE__, "c=70000;y=5;l=home;u=300", "", 0,
         "z=0;l=home;p=8;c=32;s=0;a=0;b=0;d=0;q=0;x=0;t=1;e=0;u=300", nullptr},
        {__LINE__, "s=4;a=300000;b=0;d=2000000", "", 0,
         "z=0;l=DSL-1;p=8;c=35;s=4;a=255000;b=255000;d=1000000;q=0;x=0;t=1;e=0;u=0", nullptr},
        {__LINE__, "", "a=2;m=0;i=10.0.0.2;s=255.255.255.0;g=10.0.0.1;d=0", 0, nullptr,
         "a=2;m=0;i=10.0.0.2;s=255.255.255.0;g=10.0.0.1;d=0"},
        {__LINE__, "", "i=host.example;g=10.0.0.1 ", 0, nullptr,
         "a=0;m=1;i=0.0.0.0;s=0.0.0.0;g=0.0.0.0;d=1"},   // dotted quads only
    };
    lum::configs::agent store("/tmp/dsl-records", 3, 5000, true, false, false);
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // The index gives the defaults that depend on the position: 2 gives the label DSL-3 and
        // x=2.
        connection_data d(store, r.index);
        d.params.set(r.params);
        d.ip_conf.set(r.ip_conf);
        // update() reads the records into the fields and finalise() writes the fields back.
        // Without the second call the comparisons would see the row's own input.
        d.update();
        d.finalise(r.index);
        if (r.written_params) {
            EXPECT_STREQ(d.params.peek(), r.written_params);
        }
        if (r.written_ip_conf) {
            EXPECT_STREQ(d.ip_conf.peek(), r.written_ip_conf);
        }
        // what was written reads back alike
        connection_data again(store, r.index + 10);
        again.params.set(d.params.peek());
        again.update();
        EXPECT_EQ(again.vpi, d.vpi);
        EXPECT_EQ(again.vci, d.vci);
        EXPECT_EQ(again.scr, d.scr);
        EXPECT_EQ(again.label, d.label);
    }
}

TEST(DslConnection, TheLabelKeepsTheParamsRecordWhole) {
    lum::configs::agent store("/tmp/dsl-labels", 3, 5000, true, false, false);
    connection_data d(store, 0);
    d.type = qv::zel::dsl::mer;
    d.vpi = 1;
    d.vci = 99;
    // A semicolon separates the fields of the record, so the label "a;p=1" would smuggle in a
    // second p and change the address. The length is tried on both sides of its limit, and a
    // refused label must leave the old one in place.
    struct row {
        int line;
        std::string label;
        bool taken;
    } const rows[] = {
        {__LINE__, "office", true},
        {__LINE__, "a;p=1", false},
        {__LINE__, std::string(qv::zel::dsl::longest_label, 'n'), true},
        {__LINE__, std::string(qv::zel::dsl::longest_label + 1, 'n'), false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        std::string const before = d.label;
        EXPECT_EQ(d.set_label(r.label), r.taken);
        EXPECT_EQ(d.label, r.taken ? r.label : before);
        // the widest numbers still fit behind it
        d.scr = d.mbs = d.pcr = -2147483647;
        d.slot = d.category = d.encapsulation = -2147483647;
        d.finalise(0);
        connection_data back(store, 1);
        back.params.set(d.params.peek());
        back.update();
        // The label stands near the start of the record and the other fields behind it, so a
        // record cut short would show as a wrong type, VCI or encapsulation.
        EXPECT_EQ(back.label, d.label);
        EXPECT_EQ(back.type, qv::zel::dsl::mer);
        EXPECT_EQ(back.vci, 99);
        EXPECT_EQ(back.encapsulation, -2147483647);
    }
}

TEST(DslConnection, TheMonitorAsksForARestartOnlyAfterItsTimeOut) {
    // The monitor reads this variable through the function it is given, so the test moves the time
    // by changing it. It goes 1000, 1299, 1300, 2300, 2599, 3599.
    unsigned long now = 1000;
    ConnectionMonitor m([&now] { return now; });
    EXPECT_FALSE(m.RequireRestart(true)) << "no time-out: never";
    // The time-out is inclusive: counted from 1000, the restart is refused at 1299 and granted at
    // 1300.
    m.Timeout(300);
    m.UpdateState(false);   // the line came up
    now += 299;
    EXPECT_FALSE(m.RequireRestart(true));
    now += 1;
    // A refusal because of the line doesn't use up the request: the next call, with the same time,
    // is granted and sets the mark.
    EXPECT_FALSE(m.RequireRestart(false)) << "not allowed while the line is down";
    EXPECT_TRUE(m.RequireRestart(true));
    EXPECT_TRUE(m.restart_marked());
    now += 1000;
    // This clears the mark and counts from 2300, so 2599 is again one second short.
    m.UpdateState(false);   // up again after the restart: the time counts anew
    EXPECT_FALSE(m.restart_marked());
    now += 299;
    EXPECT_FALSE(m.RequireRestart(true));
    // The argument says whether the connection is up. While it is, no amount of time leads to a
    // restart.
    m.UpdateState(true);
    now += 1000;
    EXPECT_FALSE(m.RequireRestart(true)) << "connected";
}

// ---------------------------------------------------------------- the list

TEST(DslConnection, TheListHoldsEightAndASaveNumbersThemByPosition) {
    with_own_service(sarn_unit(), [](service& s) {
        connections_rig r(s);
        for (int n = 0; n < 8; ++n) {
            // Label and number grow together, pvc0 with 40 up to pvc7 with 47, so each record can
            // be recognised after the positions have shifted.
            connection& c = r.add("z=1;c=" + std::to_string(40 + n));
            ASSERT_TRUE(c.get_data().set_label("pvc" + std::to_string(n)));
        }
        // The ninth is refused with -1 rather than an index, and the list stays as it was.
        EXPECT_EQ(r.m.add_connection(), -1);
        r.m.remove_connection(3);
        EXPECT_EQ(r.m.count_connections(), 7);
        // finalise() gives each connection the records of its present position. It has to run
        // before the configuration is written, or the file would still have the old numbers.
        r.m.finalise();
        auto saved = saved_records(s);
        EXPECT_EQ(saved["dsl-conn-count"], "7");
        for (int n = 0; n < 7; ++n) {
            std::string const params = saved["dsl-conn-" + std::to_string(n) + "-params"];
            // From the gap on, every connection moved down by one: position 3 now holds pvc4 with
            // c=44.
            int const was = n < 3 ? n : n + 1;
            EXPECT_EQ(field(params, 'l'), "pvc" + std::to_string(was)) << params;
            EXPECT_EQ(field(params, 'c'), std::to_string(40 + was));
        }
        // Seven records are left, and the eighth must be gone from the file rather than stay
        // behind with old contents.
        EXPECT_EQ(saved.count("dsl-conn-7-params"), 0u);

        // removed, then added before a save: every key stays its own
        r.m.remove_connection(1);
        connection& added = r.add("z=1;c=77");
        ASSERT_TRUE(added.get_data().set_label("added"));
        std::map<std::string, int> keys;
        for (int n = 0; n < r.m.count_connections(); ++n)
            ++keys[r.m.get_connection(n)->get_data().params.key()];
        EXPECT_EQ(keys.size(), 7u);
        r.m.finalise();
        saved = saved_records(s);
        EXPECT_EQ(saved["dsl-conn-count"], "7");
        EXPECT_EQ(field(saved["dsl-conn-6-params"], 'l'), "added");
        // The list is now pvc0, pvc2, pvc4 to pvc7 and the added one, so position 1 holds pvc2 and
        // position 6 the new connection.
        EXPECT_EQ(field(saved["dsl-conn-1-params"], 'l'), "pvc2");
    });
}

TEST(DslConnection, SlotsEntriesAndDriverRequests) {
    with_own_service(sarn_unit(), [](service& s) {
        connections_rig r(s);
        // Both records ask for slot 1. The first in the list gets it, and the second must move
        // aside.
        auto made = r.stored({{"z=1;x=1", ""}, {"z=1;x=1;c=36", ""}});
        connection& first = *made.at(0);
        connection& second = *made.at(1);
        EXPECT_EQ(first.get_data().slot, 1);
        EXPECT_EQ(second.get_data().slot, 0) << "the smallest free slot";
        ASSERT_TRUE(second.entry());
        EXPECT_EQ(second.entry()->id, iface::DSL_FIRST);
        EXPECT_TRUE(second.entry()->owner_configured);
        // The displayed name goes by the position in the list, the entry's id by the slot. Here
        // they differ: the second connection has slot 0.
        EXPECT_EQ(second.entry()->display_name, "DSL-2");
        EXPECT_TRUE(second.entry()->active);
        // slot() gives an entry only while it is free; a claimed one reads as nullptr.
        EXPECT_EQ(r.m.slot(0), nullptr) << "claimed";
        r.m.finalise();
        // The slot really used is written back, so the next start finds no conflict.
        EXPECT_EQ(field(second.get_data().params.peek(), 'x'), "0");

        // the sub-interface requests at the start: "veth0" with the slot's number
        first.start();
        second.start();
        auto const requests = board::interface_requests();
        std::vector<std::pair<std::string, int>> added;
        // The slot's number is read from the first two bytes of the request, low byte first. The
        // order of the list is that of the two starts, 1 and then 0.
        for (auto const& q : requests)
            if (q.request == qv::zel::dsl::virtual_interface_request && q.data.size() == 4)
                added.emplace_back(q.interface, q.data[0] | q.data[1] << 8);
        EXPECT_EQ(added, (std::vector<std::pair<std::string, int>>{{"veth0", 1}, {"veth0", 0}}));

        captured_output out;
        auto* lan = s.get_arena().interface_registry.find_interface(iface::LAN);
        // The LAN entry isn't one of the DSL slots, so releasing it must fail with a message.
        r.m.release_interface(lan);
        EXPECT_NE(out.text().find("DSL: release of -40 failed.\n"), std::string::npos);
        // The driver is made to fail for this one addition and is set back right after. The
        // message names slot 2, the smallest free one, because the start came before the x=5 of
        // the text was set.
        board::fail_request("veth0", qv::zel::dsl::virtual_interface_request, EIO);
        r.add("z=1;c=37;x=5");
        board::fail_request("veth0", qv::zel::dsl::virtual_interface_request, 0);
        EXPECT_NE(out.text().find("DSL: add virtual interface 2 failed.\n"), std::string::npos)
            << out.text();

        // a removed connection gives its entry back, off and inactive: its
        // sub-interface down, its DHCP client (a stand-in) stopped
        ASSERT_EQ(std::system("ip link set veth0.0 up && (sleep 600 & echo $! > "
                              "/var/run/dhcpcd-veth0.0.pid)"),
                  0);
        std::string client = lum::test::command_output("cat /var/run/dhcpcd-veth0.0.pid");
        client.erase(client.find_last_not_of(" \n") + 1);
        qv::zel::set_kill_poll_interval(10000);
        // The entry's address is kept because the removal ends the connection, and the reference
        // to it must not be used afterwards. The entry belongs to the registry and remains.
        auto* entry = second.entry();
        r.m.remove_connection(1);
        // The same entry is offered again, so the next connection can take slot 0.
        EXPECT_EQ(r.m.slot(0), entry);
        EXPECT_FALSE(entry->active);
        EXPECT_EQ(entry->mode, iface::MODE_OFF);
        EXPECT_EQ(lum::test::command_output("ip -o link show veth0.0").find(",UP"),
                  std::string::npos);
        // gone, or a zombie its new parent has not reaped yet
        EXPECT_EQ(std::system(("s=$(awk '/^State/{print $2}' /proc/" + client +
                               "/status 2>/dev/null); [ -z \"$s\" ] || [ \"$s\" = Z ]")
                                  .c_str()),
                  0);
        EXPECT_NE(std::system("test -e /var/run/dhcpcd-veth0.0.pid"), 0);
    });
}

// ---------------------------------------------------------------- the module's lines

TEST(DslConnection, NetworkStateLinesConfigureTheEntry) {
    // The name in a line is made of a prefix, a 0, the p and c of the connection and, for the ppp
    // lines, a final 1. It must match as a whole: nas_0_0_320 is not c=32, and ppp_0_8_35_10 is
    // not ppp_0_8_35_1. Seven fields are the least, and an eighth, if there is one, is the peer's
    // address.
    struct row {
        int line;
        char const* params;
        char const* ip_conf;
        char const* state_line;
        // 0 is down, 1 is configured but still without a live address, 2 is connected. The bridged
        // row reaches 2 at once, because its entry gets no address to wait for.
        int state;           // afterwards
        char const* device;  // empty: the entry's as it was
        unsigned mode;
        char const* address, *netmask, *gateway;
        bool point_to_point;
        bool active;
    } const rows[] = {
        {__LINE__, "z=1;t=1", "", "ppp_0_8_35_1 1 10.1.2.3 100 2 200 3", 1, "veth0.0",
         iface::MODE_STATIC, "10.1.2.3", "255.255.255.255", "10.255.255.240", true, true},
        {__LINE__, "z=1;t=0", "", "ppp_0_8_35_1\t1  10.1.2.3 100 2 200 3 10.64.0.1", 1,
         "veth0.0", iface::MODE_STATIC, "10.1.2.3", "255.255.255.255", "10.64.0.1", true, true},
        {__LINE__, "z=1;t=1", "", "ppp_0_8_35_1 1 10.1.2.3 100 2 200 3 10.1.2.3", 1, "veth0.0",
         iface::MODE_STATIC, "10.1.2.3", "255.255.255.255", "10.255.255.240", true, true},
        {__LINE__, "z=1;t=3;x=2", "s=255.255.0.0", "ipa_0_8_35 1 10.9.0.5 1 1 1 1", 1, "veth0.2",
         iface::MODE_STATIC, "10.9.0.5", "255.255.0.0", "10.255.255.242", true, true},
        {__LINE__, "z=1;t=2", "m=0;i=192.168.5.2;s=255.255.255.0;g=192.168.5.1",
         "nas_0_8_35 1 0.0.0.0 1 1 1 1", 1, "veth0.0", iface::MODE_STATIC, "192.168.5.2",
         "255.255.255.0", "192.168.5.1", false, true},
        {__LINE__, "z=1;t=2", "m=1", "nas_0_8_35 1 0.0.0.0 1 1 1 1", 1, "veth0.0",
         iface::MODE_DHCP, nullptr, nullptr, nullptr, false, true},
        {__LINE__, "z=1;t=4", "", "nas_0_8_35 1 0.0.0.0 1 1 1 1", 2, "veth0.x", iface::MODE_OFF,
         nullptr, nullptr, nullptr, false, false},
        {__LINE__, "z=1;t=1", "", "ppp_0_8_35_1 0 10.1.2.3 100 2 200 3", 0, "xxx",
         iface::MODE_OFF, nullptr, nullptr, nullptr, false, true},
        {__LINE__, "z=1;t=1", "", "ppp_0_8_35_1 1 10.1.2.3 100 2 200", 0, "xxx", iface::MODE_OFF,
         nullptr, nullptr, nullptr, false, true},   // fewer than seven fields
        {__LINE__, "z=1;t=2;p=0;c=32", "", "nas_0_0_320 1 0.0.0.0 1 1 1 1", 0, "xxx",
         iface::MODE_OFF, nullptr, nullptr, nullptr, false, true},   // another PVC
        {__LINE__, "z=1;t=1", "", "ppp_0_8_35_10 1 10.1.2.3 1 1 1 1", 0, "xxx", iface::MODE_OFF,
         nullptr, nullptr, nullptr, false, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row gets a service of its own, so no entry or slot configured by one row is seen by
        // the next.
        with_own_service(sarn_unit(), [&r](service& s) {
            connections_rig rig(s);
            connection& c = rig.one(r.params, r.ip_conf);
            captured_output out;
            {
                // Lines are handed over with the manager's mutex held. The block ends before
                // interface_event() is called further down.
                lum::os::mutex_guard g(rig.m.get_mutex());
                c.process_line(qv::zel::dsl::network_state_line, 0, r.state_line);
            }
            auto& d = c.get_data();
            EXPECT_EQ(d.state, r.state);
            iface::data& e = *c.entry();
            EXPECT_EQ(e.device_name, r.device);
            EXPECT_EQ(e.mode, r.mode);
            EXPECT_EQ(e.active, r.active);
            if (r.address) {
                EXPECT_EQ(e.address.get_address_str(), r.address);
                EXPECT_EQ(e.netmask.get_address_str(), r.netmask);
                EXPECT_EQ(e.gateway.get_address_str(), r.gateway);
            }
            // The rest follows a connection from configured to connected and lost, so rows that
            // ended at 0 or 2 stop here.
            if (r.state != 1)
                return;
            EXPECT_EQ(e.point_to_point, r.point_to_point);
            // The address in the line is only configured so far. The live one comes from the
            // interface itself and is played by the test below.
            EXPECT_FALSE(e.live_address.is_valid());
            EXPECT_EQ(d.rx_bytes.total + d.tx_bytes.total > 0, true);
            // connected once the registry reports the entry up with an address
            {
                // The entry has a lock of its own, separate from the manager's mutex, for changes
                // to its state and live address.
                lum::os::mutex_guard g(e.lock);
                e.state = iface::UP;
                // 0x0a010203 is 10.1.2.3. The messages show this live address in every row, also
                // where the line gave another one, such as 10.9.0.5.
                e.live_address.set_address(0x0a010203ul);
            }
            rig.m.interface_event(e, iface::EVENT_STATE);
            EXPECT_EQ(d.state, 2);
            EXPECT_NE(out.text().find("DSL: DSL-1: connection established: IP 10.1.2.3\n"),
                      std::string::npos)
                << out.text();
            std::ostringstream status;
            c.status_logging(status);
            EXPECT_EQ(status.str().rfind("STATUS: DSL: DSL-1: state up, IP: 10.1.2.3, uptime ", 0),
                      0u)
                << status.str();
            // the module reports it down: lost
            {
                lum::os::mutex_guard g(rig.m.get_mutex());
                // The same line with its second field set to 0. Splitting at blanks and joining
                // with single spaces also removes the tabs and double blanks of the row.
                auto fields = qv::zel::dsl::blank_fields(r.state_line);
                fields[1] = "0";
                std::string down;
                for (auto const& f : fields)
                    down += f + " ";
                c.process_line(qv::zel::dsl::network_state_line, 0, down);
            }
            EXPECT_EQ(d.state, 0);
            EXPECT_EQ(e.mode, iface::MODE_OFF);
            // The byte counters belong to one connection and go back to zero with its loss.
            EXPECT_EQ(d.rx_bytes.total, 0u);
            EXPECT_NE(out.text().find("DSL: DSL-1: connection lost\n"), std::string::npos);
        });
    }
}

TEST(DslConnection, AMerConnectionsAddressFollowsTheFactoryAddress) {
    // The number of Ethernet-framed connections before this one, plus one, is added to the last
    // three bytes of the factory address taken as one number. The first three stay. So 10:00:ff
    // with 2 before it becomes 10:01:02, and ff:ff:ff wraps to 00:00:00 without a carry into the
    // fourth byte from the right.
    struct row {
        int line;
        unsigned char factory[6];
        int ether_before;
        std::array<unsigned char, 6> made;
    } const rows[] = {
        {__LINE__, {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01}, 0, {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02}},
        {__LINE__, {0x02, 0x00, 0x5e, 0x10, 0x00, 0xff}, 2, {0x02, 0x00, 0x5e, 0x10, 0x01, 0x02}},
        {__LINE__, {0x02, 0x00, 0x5e, 0xff, 0xff, 0xff}, 0, {0x02, 0x00, 0x5e, 0x00, 0x00, 0x00}},
        {__LINE__, {0x02, 0x00, 0x5e, 0xff, 0xff, 0xfe}, 3, {0x02, 0x00, 0x5e, 0x00, 0x00, 0x02}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(qv::zel::dsl::mer_mac(r.factory, r.ether_before), r.made);
    }
    with_own_service(sarn_unit(), [](service& s) {
        connections_rig rig(s);
        // PPPoE, MER and bridged are framed as Ethernet
        auto made = rig.stored({{"z=1;t=1", ""}, {"z=0;t=2;c=36", ""}, {"z=1;t=0;c=37", ""},
                                {"z=1;t=2;c=38", ""}});
        connection& c = *made.at(3);
        // Of the three connections in front, the second is switched off and the third isn't framed
        // as Ethernet, which leaves one.
        EXPECT_EQ(rig.m.count_ether_connects(3), 1);
        {
            lum::os::mutex_guard g(rig.m.get_mutex());
            c.finalise(3);
            c.process_line(qv::zel::dsl::network_state_line, 0, "nas_0_8_38 1 0.0.0.0 1 1 1 1");
        }
        unsigned char factory[6];
        ASSERT_TRUE(s.get_arena().factory.ReadMacAddress(0, factory));
        // The fourth connection thus gets the factory address plus 2, not plus 4: its position in
        // the list alone doesn't decide.
        EXPECT_EQ(c.entry()->configured_mac, qv::zel::dsl::mer_mac(factory, 1));
    });
}

TEST(DslConnection, PppNameServersFillTwoAndEndWithOneDnsEvent) {
    // The entry has room for two servers, so a third line is ignored. Any blanks may separate the
    // fields, and text behind the address does no harm. A host name, a keyword without a value and
    // the similar word "nameservers" give nothing.
    struct row {
        int line;
        std::vector<std::string> lines;
        char const* first, *second;
        bool still_needed;
    } const rows[] = {
        {__LINE__, {"nameserver 10.64.0.1", "nameserver\t10.64.0.3", "nameserver 10.64.0.9"},
         "10.64.0.1", "10.64.0.3", false},
        {__LINE__, {"domain example", "nameserver   10.64.0.7 # first"}, "10.64.0.7", nullptr,
         false},
        {__LINE__, {"nameserver dns.example", "nameserver", "nameservers 1.2.3.4"}, nullptr,
         nullptr, true},
        {__LINE__, {}, nullptr, nullptr, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_own_service(sarn_unit(), [&r](service& s) {
            connections_rig rig(s);
            connection& c = rig.one("z=1;t=1");
            // Held for the rest of the row, since the calls below work on the connection directly,
            // in place of the manager.
            lum::os::mutex_guard g(rig.m.get_mutex());
            std::string name;
            c.request_ppp_dns_servers(name);
            // The name stays empty as long as nothing is wanted. Once the link is up it is filled
            // with the module's name for the interface, whose servers are then looked for.
            EXPECT_EQ(name, "") << "no DNS needed before the link is up";
            c.process_line(qv::zel::dsl::network_state_line, 0,
                           "ppp_0_8_35_1 1 10.64.0.2 1 1 1 1 10.64.0.1");
            c.request_ppp_dns_servers(name);
            EXPECT_EQ(name, "ppp_0_8_35_1");
            // Each line comes with its number, counted from 0. The number -1 with an empty text
            // marks the end of the lines.
            for (std::size_t i = 0; i < r.lines.size(); ++i)
                c.process_line(qv::zel::dsl::dns_line, static_cast<int>(i), r.lines[i]);
            c.process_line(qv::zel::dsl::dns_line, -1, {});
            auto* e = c.entry();
            EXPECT_EQ(e->dns_servers[0].is_valid(), r.first != nullptr);
            EXPECT_EQ(e->dns_servers[1].is_valid(), r.second != nullptr);
            if (r.first) {
                EXPECT_EQ(e->dns_servers[0].get_address_str(), r.first);
            }
            if (r.second) {
                EXPECT_EQ(e->dns_servers[1].get_address_str(), r.second);
            }
            // One usable server is enough to end the search. When the lines end without any, the
            // connection goes on needing DNS, so it can ask again.
            EXPECT_EQ(c.needs_dns(), r.still_needed);
        });
    }
}

TEST(DslConnection, ARestartIsAskedOnlyWhileTheLineIsUp) {
    with_own_service(sarn_unit(), [](service& s) {
        // The rig has marked the line as up, so the refusal below shows that this alone isn't
        // enough: the module must be reachable too. A refused restart must also leave no message
        // behind.
        connections_rig rig(s);
        connection& c = rig.one("z=1;u=1");
        captured_output out;
        lum::os::mutex_guard g(rig.m.get_mutex());
        EXPECT_FALSE(c.RequireRestart()) << "the module is not reachable";
        EXPECT_EQ(out.text().find("requires restart"), std::string::npos);
    });
}
