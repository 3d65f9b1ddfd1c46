// The IPsec manager's records: what a fresh store reads as, what a save
// writes, the older forms, names and the firewall openings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ipsec_support.h"

namespace {

using namespace lum::test;
using namespace lum::test::ipsec;
namespace ip = qv::zel::ipsec;

std::string record(qv::zel::arena& a, char const* key) {
    auto* e = a.config.get(key);
    return e ? e->peek() : "<none>";
}

// This changes the store alone; the manager takes the value in at its next Update(). The ASSERTs
// return from this helper only, so after a failed store the calling test runs on with the old
// value, and its later failures follow from the one reported here.
void store(qv::zel::arena& a, char const* key, char const* value) {
    auto* e = a.config.get(key);
    ASSERT_NE(e, nullptr) << key;
    ASSERT_TRUE(e->set(value)) << key;
}

// Update() fills the manager from a store that the test has not touched, and Finalise() writes the
// manager back, so the first half checks the defaults in memory and the second half the same
// defaults as record texts.
TEST(IpsecRecords, AFreshStoreReadsAsTheDefaultsAndSavesTheirRecords) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        auto& a = s.get_arena();
        m.Update();
        EXPECT_FALSE(m.IPSecEnable());
        EXPECT_TRUE(m.NatTraversalEnable());
        EXPECT_EQ(m.NatKeepaliveSeconds(), 45);
        EXPECT_EQ(m.MTU(), 0);
        EXPECT_EQ(m.TunnelGroupSize(), 4);
        // With a size of 4, index 4 is the first past the end; it and a negative one give null
        // instead of a group.
        EXPECT_EQ(m.GetTunnelGroup(4), nullptr);
        EXPECT_EQ(m.GetTunnelGroup(-1), nullptr);
        for (int g = 0; g < 4; ++g) {
            TunnelGroup& group = *m.GetTunnelGroup(g);
            // Indexes count from 0 and labels from 1: group 0 is "IPsec-1" and group 3 "IPsec-4".
            std::string const label = "IPsec-" + std::to_string(g + 1);
            EXPECT_EQ(group.Label(), label);
            EXPECT_EQ(group.model, ip::REDUNDANCY_PRIMARY_PREFERRED);
            for (int n = 0; n < 2; ++n) {
                IPSecTunnel& t = *group.GetIPSecTunnel(n);
                EXPECT_FALSE(t.valid || t.enabled) << label << " " << n;
                // A fresh primary bears the group's own label and the secondary the same with "-1"
                // added, so group 1 holds "IPsec-2" and "IPsec-2-1".
                EXPECT_EQ(t.label, n == 0 ? label : label + "-1");
                data* e = t.Entry();
                ASSERT_NE(e, nullptr);
                // The ids run through the four primaries first and then the four secondaries: 7 to
                // 10 for n = 0, 11 to 14 for n = 1. Group 2's secondary is 7 + 2 + 4 = 13.
                EXPECT_EQ(static_cast<int>(e->id), 7 + g + 4 * n);
                EXPECT_EQ(e->display_name, t.GroupLabel());
                EXPECT_EQ(e->device_name, "ipsec+");
                EXPECT_TRUE(e->externally_managed);
                ASSERT_NE(e->aggregate, nullptr);
                EXPECT_EQ(e->aggregate->name, "Any IPsec");
                EXPECT_EQ(e->aggregate->pattern, "ipsec+");
                // The aggregate has the same number as group 0's primary, 7, so a bare id does not
                // tell the two apart.
                EXPECT_EQ(e->aggregate->id, 7);
                EXPECT_EQ(e->further_addresses.size(), 4u);
                EXPECT_FALSE(e->active);
            }
        }
        // A full name is the group's label, "_" and the tunnel's label; on a fresh store the
        // primary's two parts are equal, so the text stands twice.
        EXPECT_EQ(m.GetTunnelGroup(0)->GetIPSecTunnel(0)->GroupLabel(), "IPsec-1_IPsec-1");
        // Four groups of two tunnels make the 8 members, primaries and secondaries together in one
        // aggregate.
        EXPECT_EQ(m.GetTunnelGroup(0)->GetIPSecTunnel(0)->Entry()->aggregate->members.size(), 8u);

        m.Finalise();
        // The save writes the defaults out in full: k=45 is the keepalive and m=0 the MTU checked
        // above.
        EXPECT_EQ(record(a, "ipsec-globals"), "e=0;t=1;k=45;m=0");
        EXPECT_EQ(record(a, "ipsec-conf-tun-selector-0"), "p=2;r=600;e=60;h=0;l=IPsec-1");
        // The interface is taken from the tunnel itself, so the expected text does not depend on
        // which one a fresh tunnel is given.
        int const iface = m.GetTunnelGroup(0)->GetIPSecTunnel(0)->physical.iface;
        EXPECT_EQ(record(a, "ipsec-conf-tun-lcl-0"),
                  "o=" + std::to_string(iface) + ";n=1;s=0;p=17;r=1701;g=0.0.0.0;v=0.0.0.0;m=-1;e=1");
        // A key that ends in the group's number is the primary's, and a further "-1" makes it the
        // secondary's: "0-1" is group 0's secondary, the "3" below group 3's primary.
        EXPECT_EQ(record(a, "ipsec-conf-tun-rem-0-1"), "d=2;p=17;r=1701;s=0.0.0.0;m=-1");
        EXPECT_EQ(record(a, "ipsec-conf-tun-params-3"),
                  "v=0;e=0;u=0;w=0;s=1;a=0;p=0;i=60;k=480;l=1;q=0;d=0;t=0;b=aes;c=sha1;"
                  "f=modp1024;g=aes;h=sha1;j=");
        EXPECT_EQ(record(a, "ipsec-conf-tun-params2-3-1"), "l=IPsec-4-1;r=1;m=10;f=100;o=0;c=;a=0");
        EXPECT_EQ(record(a, "ipsec-conf-tun-xauth-2"), "u=;p=");
        // The two extra maps share one record: a to g hold the seven fields of one and l to r
        // those of the other, so the same defaults come twice. A prefix that is not set is -1, not
        // 0.
        EXPECT_EQ(record(a, "ipsec-conf-tun-trafmap-1"),
                  "a=0;b=0;c=0.0.0.0;d=-1;e=2;f=0.0.0.0;g=-1;l=0;m=0;n=0.0.0.0;o=-1;p=2;q=0.0.0.0;r=-1");
    });
}

// The stored DPD flag, delay and time-out, as read and as written.
TEST(IpsecRecords, DpdSettings) {
    struct row {
        char const* stored;   // l, d, t of the params record
        bool dpd;
        int delay, timeout;
    } const rows[] = {
        {"l=1;d=0;t=0", true, 0, 0},      // both 0: the files' 30 and 120
        {"l=1;d=15;t=0", true, 15, 0},    // the file writes 120 for the time-out
        {"l=1;d=0;t=90", true, 0, 90},
        {"l=0;d=15;t=90", false, 15, 90}, // the stored flag stays
        {"l=1;d=-5;t=-1", true, 0, 0},    // negatives become 0
    };
    // One manager serves all the rows, so each starts from what the row before left. This matters
    // for the last one: the tunnel holds 15 and 90 when d=-5 and t=-1 arrive, and the expected
    // zeros show that a negative is turned into 0 and not passed over.
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        for (auto const& r : rows) {
            store(s.get_arena(), "ipsec-conf-tun-params-0", r.stored);
            m.Update();
            IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
            EXPECT_EQ(t.dpd, r.dpd) << r.stored;
            EXPECT_EQ(t.dpd_delay, r.delay) << r.stored;
            EXPECT_EQ(t.dpd_timeout, r.timeout) << r.stored;
        }
    });
}

// The label is the last field of its record and its value runs to the end of the text. Cut at the
// next semicolon, "site;b;c" would come back as "site".
TEST(IpsecRecords, ASelectorLabelHoldingASemicolonReadsWhole) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        store(s.get_arena(), "ipsec-conf-tun-selector-1", "p=1;r=300;e=30;h=5;l=site;b;c");
        m.Update();
        // The reference is taken once and read again after the second Update(), so the test counts
        // on the manager refilling its groups in place.
        TunnelGroup& g = *m.GetTunnelGroup(1);
        EXPECT_EQ(g.Label(), "site;b;c");
        EXPECT_EQ(g.model, ip::REDUNDANCY_ROTATE_RETURN);
        EXPECT_EQ(g.reconnect_timeout, 300u);
        EXPECT_EQ(g.exclusive_timeout, 30u);
        EXPECT_EQ(g.hold_timeout, 5u);
        // A model outside 0..2 keeps the old one.
        store(s.get_arena(), "ipsec-conf-tun-selector-1", "p=7;l=x");
        m.Update();
        EXPECT_EQ(g.model, ip::REDUNDANCY_ROTATE_RETURN);
    });
}

// The physical record of the older form describes the secondary's way out only: interface, next
// hop and the kind of next hop. The rest of the secondary comes from the primary, except the
// remote host, which has a record of its own, and the label.
TEST(IpsecRecords, TheOlderPhysicalRecordMakesTheSecondaryACopy) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        auto& a = s.get_arena();
        store(a, "ipsec-conf-tun-params2-0", "l=HQ;r=1;m=9;f=50;o=0;c=;a=0");
        store(a, "ipsec-conf-tun-params-0", "v=1;e=1;u=0;i=30;k=240;b=3des;c=md5");
        store(a, "ipsec-conf-tun-psk-0", "k1");
        store(a, "ipsec-conf-tun-rem-hst-0", "198.51.100.1");
        store(a, "ipsec-conf-tun-rem-hst-0-1", "198.51.100.2");
        store(a, "ipsec-conf-tun-physical-0-1", "n=192.0.2.254;t=2;i=5");
        m.Update();
        TunnelGroup& g = *m.GetTunnelGroup(0);
        IPSecTunnel& p = *g.GetIPSecTunnel(0);
        IPSecTunnel& sec = *g.GetIPSecTunnel(1);
        // The test stores no selector record, so the group's label comes from the primary's l=HQ.
        EXPECT_EQ(g.Label(), "HQ");
        // The copy's label is the primary's with "2" added, unlike a fresh secondary, which would
        // end in "-1".
        EXPECT_EQ(sec.label, "HQ2");
        EXPECT_EQ(sec.ike_lifetime, 30);
        EXPECT_EQ(sec.ike_cipher, "3des");
        EXPECT_EQ(sec.Psk(), "k1");
        EXPECT_EQ(sec.physical.iface, 5);
        EXPECT_EQ(sec.physical.nexthop_type, 2);
        EXPECT_EQ(sec.physical.nexthop.get_address_str(), "192.0.2.254");
        EXPECT_EQ(sec.physical.RemoteHost(), "198.51.100.2");
        EXPECT_EQ(p.physical.RemoteHost(), "198.51.100.1");
        EXPECT_EQ(sec.Entry()->display_name, "HQ_HQ2");
        m.Finalise();
        // The save empties the older record and writes the secondary under its own keys instead,
        // with the values copied from the primary (m=9, f=50) and the new label.
        EXPECT_EQ(record(a, "ipsec-conf-tun-physical-0-1"), "");
        EXPECT_EQ(record(a, "ipsec-conf-tun-params2-0-1"), "l=HQ2;r=1;m=9;f=50;o=0;c=;a=0");
    });
}

// The rows show when m counts: m=1 sets the clear route with s=0 and is ignored with s=1, while
// q=1, the field that a save writes, sets it without any m. True and false rows take turns enough
// to show that a value left by the row before does not stay.
TEST(IpsecRecords, AnOlderParamsRecordGivesTheClearRouteFromItsM) {
    struct row {
        char const* stored;
        bool clear_route;
    } const rows[] = {
        {"s=0;m=1", true}, {"s=0;m=0", false}, {"s=1;m=1", false}, {"s=0;q=1", true},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        for (auto const& r : rows) {
            store(s.get_arena(), "ipsec-conf-tun-params-2", r.stored);
            m.Update();
            EXPECT_EQ(m.GetTunnelGroup(2)->GetIPSecTunnel(0)->clear_route, r.clear_route) << r.stored;
        }
    });
}

// Every setting of a tunnel as one text.
std::string describe(IPSecTunnel const& t) {
    // The round trip test compares tunnels through this text alone, so a new setting has to be
    // added here as well as to the records; left out, its loss in a save would go unnoticed.
    std::ostringstream o;
    o << t.label << "|" << t.valid << t.enabled << "|" << t.p1_auth << t.p2_auth << t.startup
      << t.aggressive << t.pfs << "|" << t.pfs_group << "|" << t.ike_lifetime << "," << t.key_lifetime
      << "," << t.dpd << t.clear_route << "," << t.dpd_delay << "," << t.dpd_timeout << "|"
      << t.ike_cipher << "-" << t.ike_hash << "-" << t.ike_group << "-" << t.esp_cipher << "-"
      << t.esp_hash << "|" << t.rekey << "," << t.rekey_margin << "," << t.rekey_fuzz << ","
      << t.mode << "|" << t.cert << t.common_cert << "|" << t.local_protocol << "/" << t.local_port
      << "," << t.remote_protocol << "/" << t.remote_port << "|" << t.xauth_user << ":"
      << t.xauth_pass << "|" << t.LocalId() << "," << t.RemoteId() << "," << t.Psk() << "|"
      << t.physical.iface << "," << t.physical.nexthop_type << ","
      << t.physical.nexthop.get_address_str() << "," << t.physical.RemoteHost();
    // Maps that are off are written too, so their addresses and types have to survive as well as
    // those of an enabled map.
    for (auto const& map : t.maps)
        o << "|" << map.enabled << map.local_type << map.local_address.get_address_str() << "/"
          << map.local_prefix << map.remote_type << map.remote_address.get_address_str() << "/"
          << map.remote_prefix;
    return o.str();
}

TEST(IpsecRecords, EverySettingSurvivesASaveAndARead) {
    with_manager([](qv::zel::service&, Manager& m, fake_uptime&) {
        m.Update();
        // Group 3's secondary has the highest indexes there are, so a mix-up of keys between
        // groups or between the two tunnels would show. The values set below are mostly unlike the
        // defaults, such as 11 against i=60, because a field that is never saved comes back as its
        // default.
        IPSecTunnel& t = *m.GetTunnelGroup(3)->GetIPSecTunnel(1);
        t.p1_auth = 2;
        t.p2_auth = 1;
        t.startup = 0;
        t.aggressive = t.pfs = t.clear_route = t.common_cert = true;
        t.rekey = false;
        t.pfs_group = "modp2048";
        t.ike_lifetime = 11;
        t.key_lifetime = 22;
        t.dpd_delay = 33;
        t.dpd_timeout = 44;
        t.ike_cipher = "3des";
        t.ike_hash = "md5";
        t.ike_group = "modp1536";
        t.esp_cipher = "aes256";
        t.esp_hash = "sha2_256";
        t.rekey_margin = 5;
        t.rekey_fuzz = 50;
        t.mode = 1;
        t.cert = "router";
        t.local_protocol = 6;
        t.local_port = 80;
        t.remote_protocol = 17;
        t.remote_port = 53;
        t.xauth_user = "bob";
        // The password holds both separators of the record format, ";" and "=". A reader that
        // stopped at the semicolon would give back "p". The pre-shared key below does the same for
        // its own record.
        t.xauth_pass = "p;w=x";
        t.maps[1].enabled = true;
        t.maps[1].local_type = 3;
        t.maps[1].local_address = lum::tcpip::address("192.168.5.0");
        t.maps[1].local_prefix = 24;
        t.maps[2].remote_type = 1;
        t.maps[2].remote_address = lum::tcpip::address("10.9.0.0");
        t.maps[2].remote_prefix = 8;
        lum::tcpip::address hop("192.0.2.1");
        // Interface 0 is one that the manager knows. Over an unknown one the save would clear the
        // valid flag, and the text read back would differ from the one taken before the save.
        t.physical.Configure(0, ip::NEXTHOP_ADDRESS, hop, "peer.example");
        t.SetLocalId("@here");
        t.SetRemoteId("@there");
        t.SetPsk("k;=y");
        t.valid = t.enabled = true;
        std::string const before = describe(t);
        m.Finalise();
        // Everything else as a fresh tunnel has it, then read back.
        t.CloneConfiguration(*m.GetTunnelGroup(0)->GetIPSecTunnel(0), "other");
        // The clone of group 0's fresh primary has replaced the values in memory, so what matches
        // now was read from the records. Without it the comparison could pass with nothing stored.
        m.Update();
        EXPECT_EQ(describe(t), before);
    });
}

// One name looked up under one setting of the mode and the extra maps. The line is the row's own
// place in the source, printed when it fails; a map of -1 means that the name is the tunnel's own,
// without a "_TM" part.
struct match_row {
    int line;
    int mode;
    bool map1, map2;
    char const* name;
    int map;   // -2: no match
};

TEST(IpsecRecords, NamesFindTheirTunnelAndMap) {
    match_row const rows[] = {
        {__LINE__, 0, false, false, "IPsec-2_IPsec-2_TM0", 0},
        {__LINE__, 0, false, false, "IPsec-2_IPsec-2", -1},
        {__LINE__, 0, false, false, "IPsec-2_IPsec-2_TM1", -2},   // map 1 off
        {__LINE__, 0, true, false, "IPsec-2_IPsec-2_TM1", 1},
        {__LINE__, 0, false, true, "IPsec-2_IPsec-2_TM2", 2},
        {__LINE__, 1, true, true, "IPsec-2_IPsec-2_TM0", 0},
        {__LINE__, 1, true, true, "IPsec-2_IPsec-2_TM1", -2},     // transport: map 0 only
        {__LINE__, 1, true, true, "IPsec-2_IPsec-2", -1},
        {__LINE__, 0, true, true, "", -2},
        {__LINE__, 0, true, true, "IPsec-2", -2},
    };
    with_manager([&](qv::zel::service&, Manager& m, fake_uptime&) {
        m.Update();
        IPSecTunnel& t = *m.GetTunnelGroup(1)->GetIPSecTunnel(0);
        for (auto const& r : rows) {
            t.mode = r.mode;
            t.maps[1].enabled = r.map1;
            t.maps[2].enabled = r.map2;
            // No row expects -9, so a lookup that returns the tunnel but leaves the map unset
            // fails the check below.
            int map = -9;
            // Each name is looked up first with the tunnel off, when even a right name must find
            // nothing, and then with it on.
            t.valid = t.enabled = false;
            EXPECT_EQ(m.FindTunnel(r.name, map), nullptr) << "line " << r.line << ": not enabled";
            t.valid = t.enabled = true;
            IPSecTunnel* found = m.FindTunnel(r.name, map);
            if (r.map == -2) {
                EXPECT_EQ(found, nullptr) << "line " << r.line;
            } else {
                EXPECT_EQ(found, &t) << "line " << r.line;
                EXPECT_EQ(map, r.map) << "line " << r.line;
            }
        }
        // The last row has left mode 0 and both extra maps on, so map 1 has a name here; in mode 1
        // the same map has none, which agrees with the lookups above.
        EXPECT_EQ(t.ConnectionName(1), "IPsec-2_IPsec-2_TM1");
        t.mode = 1;
        EXPECT_EQ(t.ConnectionName(1), "");
    });
}

// The interface is checked at the save: both tunnels are set up alike but for the interface id,
// and only the one over id 44 loses its flag. Its entry stays inactive.
TEST(IpsecRecords, ATunnelOverAnUnknownInterfaceLosesItsValidFlagAtASave) {
    with_manager([](qv::zel::service&, Manager& m, fake_uptime&) {
        m.Update();
        IPSecTunnel& ok = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        IPSecTunnel& gone = *m.GetTunnelGroup(0)->GetIPSecTunnel(1);
        psk_tunnel(ok, 0, "192.0.2.9");
        psk_tunnel(gone, 44, "192.0.2.9");   // a DSL id that no module registered
        m.Finalise();
        EXPECT_TRUE(ok.valid);
        EXPECT_FALSE(gone.valid);
        EXPECT_FALSE(gone.Entry()->active);
    });
}

TEST(IpsecRecords, TheFirewallOpeningsFollowTheGlobals) {
    using rule = qv::zel::firewall::service_access::rule;
    // Writes the openings as "protocol/port" in their order. 17 is UDP, with port 500 for IKE and
    // 4500 for NAT traversal; 50 is ESP, which has no ports and so shows 0.
    auto rules = [](Manager& m) {
        std::string out;
        for (rule const& r : m.Access().copy().rules)
            out += std::to_string(r.protocol) + "/" + std::to_string(r.port) + " ";
        return out;
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        EXPECT_FALSE(m.Access().is_active());
        EXPECT_EQ(m.Access().name(), "IPsec VPN");
        store(s.get_arena(), "ipsec-globals", "e=1;t=1;k=20;m=1400");
        m.Update();
        EXPECT_TRUE(m.Access().is_active());
        EXPECT_EQ(rules(m), "17/500 50/0 17/4500 ");
        EXPECT_EQ(m.NatKeepaliveSeconds(), 20);
        EXPECT_EQ(m.MTU(), 1400);
        // Changed through the setter, the openings follow at the save: 17/4500 goes and the other
        // two stay. Turning IPsec off below makes the whole access inactive in the same way.
        m.NatTraversalEnable(false);
        m.Finalise();
        EXPECT_EQ(rules(m), "17/500 50/0 ");
        EXPECT_EQ(record(s.get_arena(), "ipsec-globals"), "e=1;t=0;k=20;m=1400");
        m.IPSecEnable(false);
        m.Finalise();
        EXPECT_FALSE(m.Access().is_active());
    });
}

}  // namespace
