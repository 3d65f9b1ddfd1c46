// The "iface" page group as the interfaces page calls it: the lists with
// their filters, grouping and aggregates, one interface's items by number
// and by name, and the addressing set items, on the unit with the wired
// WAN port; the state the sets leave read back from the registry.
#include <gtest/gtest.h>

#include <string>

#include "daemon/own_service.h"
#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/web/iface_page.h"
#include "web/ui/group_steps.h"

namespace {

using lum::test::get;
using lum::test::group_step;
using lum::test::set;
using lum::test::with_own_service;
namespace ifc = qv::zel::interface;
namespace web = qv::zel::web;

constexpr lum::test::page_group_handlers iface{"iface", web::iface_get_handler,
                                               web::iface_set_handler};

// The default product with the wired WAN port.
lum::test::own_service_options wan_unit() { return lum::test::unit_of("tavic-rev1-wan"); }

// Drops every entry the unit's managers registered beyond LAN, Loopback
// and WAN, so that the lists below are the test's own.
void keep_only_lan_loopback_and_wan(ifc::manager& registry) {
    std::vector<int> others;
    {
        lum::os::mutex_guard g(registry.mutex());
        for (auto const& [id, e] : registry.get_data())
            if (id != ifc::LAN && id != ifc::LOOPBACK && id != ifc::WAN_PORT)
                others.push_back(id);
    }
    for (int id : others)
        registry.delete_interface(id);
}

TEST(IfacePage, ListsByFilterClassAndAggregate) {
    with_own_service(wan_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        auto& registry = a.interface_registry;
        keep_only_lan_loopback_and_wan(registry);
        // Two DSL connections in one aggregate, a VPN link, and a local
        // link numbered above the WAN; one inactive entry.
        ifc::aggregate_interface dsl;
        dsl.name = "Any DSL";
        dsl.id = 48;
        for (int id : {40, 41}) {
            ifc::data* e = registry.register_interface(id, id == 40 ? "DSL 1" : "DSL 2", "nas0",
                                                       ifc::interface_class::wan, false);
            e->aggregate = &dsl;
            dsl.members.push_back(e);
        }
        registry.register_interface(3, "SSL VPN", "tun0", ifc::interface_class::vpn, false);
        registry.register_interface(45, "Lab", "eth2", ifc::interface_class::local, true);
        registry.register_interface(46, "Parked", "eth3", ifc::interface_class::local, true)
            ->active = false;
        registry.register_interface(16, "Tunnel", "gre2", ifc::interface_class::gre, false);

        run_steps(a, iface, {
            // class 0 first although WAN (5) and the VPN (3) are numbered lower
            {__LINE__, get, {"list", "enum", "all"},
             "0:LAN,2:Loopback,45:Lab,5:WAN,48:Any DSL,3:SSL VPN,16:Tunnel"},
            {__LINE__, get, {"list", "map", "all"}, "0:0,1:2,2:45,3:5,4:48,5:3,6:16"},
            {__LINE__, get, {"list", "count", "all"}, "7"},
            // another filter keeps the numbers' order; the aggregate once
            {__LINE__, get, {"list", "enum", "ext"}, "5:WAN,48:Any DSL"},
            {__LINE__, get, {"list", "count", "ext"}, "2"},
            {__LINE__, get, {"list", "enum", "ext", "no-agg"}, "5:WAN"},
            {__LINE__, get, {"list", "count", "ext", "no-agg"}, "1"},
            {__LINE__, get, {"list", "enum", "int"}, "0:LAN,2:Loopback,45:Lab"},
            {__LINE__, get, {"list", "enum", "int-physical"}, "0:LAN,45:Lab"},
            {__LINE__, get, {"list", "map", "int-physical"}, "0:0,1:45"},
            {__LINE__, get, {"list", "enum", "vpn"}, "3:SSL VPN"},
            {__LINE__, get, {"list", "enum", "cfg"}, "0:LAN,2:Loopback,5:WAN,45:Lab"},
            {__LINE__, get, {"list", "enum", "nothing-known"}, ""},
            {__LINE__, get, {"list", "count", "nothing-known"}, "0"},
            // route destinations: classes 1 to 4, never class 0
            {__LINE__, get, {"list", "rt-dest"}, "5:WAN,48:Any DSL,3:SSL VPN,16:Tunnel"},
            {__LINE__, get, {"list", "rt-dest", "no-agg"}, "5:WAN,3:SSL VPN,16:Tunnel"},
            {__LINE__, get, {"list", "rt-dest", "all", "no-agg"}, "5:WAN,3:SSL VPN,16:Tunnel"},
            {__LINE__, get, {"list", "sorted"}, "-10"},
            {__LINE__, get, {"list", "enum"}, "-122"},
            {__LINE__, get, {"list"}, "-122"},
            {__LINE__, get, {}, "-122"},
        });
        // Only configurable entries with a mode other than off (the loopback
        // is off by default).
        registry.find_interface(45)->mode = ifc::MODE_OFF;
        run_steps(a, iface, {
            {__LINE__, get, {"list", "enum", "cfg-up"}, "0:LAN"},
        });
        for (int id : {40, 41, 3, 45, 46, 16})
            registry.delete_interface(id);
    });
}

TEST(IfacePage, OneInterfaceByNumberAndByName) {
    with_own_service(wan_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        ifc::data* wan = a.interface_registry.find_interface(ifc::WAN_PORT);
        ASSERT_NE(wan, nullptr);
        wan->live_mac = {0x02, 0x1b, 0x3c, 0x4d, 0x5e, 0xa0};
        wan->tx_bytes.total = 1536;
        wan->rx_packets.total = 1234567;
        wan->applied_mode = ifc::MODE_OFF;
        wan->mode = ifc::MODE_OFF;
        wan->live_address = wan->address;
        run_steps(a, iface, {
            {__LINE__, get, {"has", "5"}, "1"},
            {__LINE__, get, {"has", "WAN"}, "1"},
            {__LINE__, get, {"has", "wan"}, "0"},   // names are exact
            {__LINE__, get, {"has", "99"}, "0"},
            {__LINE__, get, {"cfg-ip", "99"}, "-2"},
            {__LINE__, get, {"cfg-ip", "Nowhere"}, "-2"},
            {__LINE__, get, {"hw-addr", "5"}, "02:1b:3c:4d:5e:a0"},
            {__LINE__, get, {"hw-addr", "WAN"}, "02:1b:3c:4d:5e:a0"},
            {__LINE__, get, {"tx-bytes", "WAN"}, "1.50 kB"},
            {__LINE__, get, {"rx-packets", "5"}, "1,234,567"},
            {__LINE__, get, {"class", "WAN"}, "1"},
            {__LINE__, get, {"class", "Loopback"}, "0"},
            {__LINE__, get, {"cfg-mode", "5"}, "0"},
            {__LINE__, get, {"will-change", "5"}, "0"},
            {__LINE__, get, {"status", "5"}, "2"},      // active and down
            {__LINE__, get, {"curr-state", "5"}, "0"},
            {__LINE__, get, {"errored", "5"}, "0"},
            {__LINE__, get, {"colour", "5"}, "-10"},
            {__LINE__, get, {"cfg-mode"}, "-122"},       // the interface is not read
        });
        a.interface_registry.set_active(ifc::WAN_PORT, false);
        wan->mtu = 0xFFFFFFFFu;   // unset
        run_steps(a, iface, {
            {__LINE__, get, {"status", "WAN"}, "0"},
            {__LINE__, get, {"cfg-mtu", "WAN"}, "-10"},
        });
    });
}

TEST(IfacePage, TheAddressingSetItems) {
    with_own_service(wan_unit(), [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        ifc::data* lan = a.interface_registry.find_interface(ifc::LAN);
        ASSERT_NE(lan, nullptr);
        std::string const brand_address = lan->address.get_address_str();
        run_steps(a, iface, {
            {__LINE__, set, {"mode", "LAN", "1"}, "0"},
            {__LINE__, set, {"ip", "0", "192.168.7.1"}, "0"},
            {__LINE__, set, {"nm", "LAN", "255.255.0.0"}, "0"},
            {__LINE__, set, {"gw", "0", "192.168.7.254"}, "0"},
            {__LINE__, set, {"mtu", "0", "1400"}, "0"},
            {__LINE__, set, {"use-dns", "0", "0"}, "0"},
            {__LINE__, get, {"cfg-ip", "LAN"}, "192.168.7.1"},
            {__LINE__, get, {"cfg-nm", "0"}, "255.255.0.0"},
            {__LINE__, get, {"cfg-gw", "0"}, "192.168.7.254"},
            {__LINE__, get, {"cfg-mtu", "0"}, "1400"},
            {__LINE__, get, {"use-dns", "0"}, "0"},
            {__LINE__, get, {"will-change", "0"}, "1"},   // not applied yet
            // an address that is none changes nothing
            {__LINE__, set, {"ip", "0", "192.168.7.300"}, "-11"},
            {__LINE__, set, {"gw", "0", "gateway;reboot"}, "-11"},
            {__LINE__, get, {"cfg-ip", "0"}, "192.168.7.1"},
            // an empty one clears the setting
            {__LINE__, set, {"gw", "0", ""}, "0"},
            {__LINE__, get, {"cfg-gw", "0"}, "0.0.0.0"},
            {__LINE__, set, {"mode", "DMZ", "2"}, "-2"},
            {__LINE__, set, {"speed", "0", "100"}, "-10"},
            {__LINE__, set, {"mode", "0"}, "-122"},
            {__LINE__, set, {"mtu", "0", "-1"}, "0"},
            {__LINE__, get, {"cfg-mtu", "0"}, "-10"},
        });
        EXPECT_EQ(lan->mode, ifc::MODE_STATIC);
        EXPECT_EQ(lan->address.get_address_str(), "192.168.7.1");
        EXPECT_FALSE(lan->gateway.is_valid());
        EXPECT_FALSE(lan->use_dns);
        EXPECT_NE(brand_address, "192.168.7.1");
        // Stored by the save, read again by the next start.
        ASSERT_TRUE(s.write_config());
        EXPECT_NE(std::string(lan->record.peek()).find("i=192.168.7.1;"), std::string::npos)
            << lan->record.peek();
    });
}

}  // namespace
