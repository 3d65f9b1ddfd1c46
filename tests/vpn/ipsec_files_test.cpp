// ipsec.conf and ipsec.secrets against golden files, each ipsec.conf also
// read by libreswan's parser (addconn --checkconfig).  libreswan 4.10
// stops at the first keyword it does not know: the check takes out the
// lines of the older pluto keywords it is known to refuse, one finding at
// a time, and then the rest must parse; any other finding is ours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cert_support.h"
#include "ipsec_support.h"

namespace {

using namespace lum::test;
using namespace lum::test::ipsec;
namespace ip = qv::zel::ipsec;

// What libreswan 4.10 refuses ("syntax error [kw]") of the older keywords,
// and what it warns of.
std::set<std::string> const refused_keywords = {
    "klipsdebug", "overridemtu", "nat_traversal", "keep_alive", "pfsgroup",
    "leftxauthcuser", "leftxauthcpass", "disablearrivalcheck"};
std::set<std::string> const obsolete_keywords = {"interfaces"};

// Empty when libreswan reads the file, with the known findings taken out;
// else the first other finding.
std::string libreswan_findings(std::string const& conf) {
    std::vector<std::string> lines;
    std::istringstream in(conf);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::regex const refused(R"(:([0-9]+): syntax error \[([a-z_]+)\])");
    std::regex const obsolete(R"(Warning: ignored obsolete keyword '([a-z_]+)')");
    for (int round = 0; round < 100; ++round) {
        std::string const path = "/tmp/ipsec-check.conf";
        {
            std::ofstream out(path, std::ios::trunc);
            for (auto const& l : lines)
                out << l << "\n";
        }
        std::string const said =
            command_output("/usr/libexec/ipsec/addconn --checkconfig --config " + path + " 2>&1; echo rc=$?");
        std::smatch m;
        if (std::regex_search(said, m, refused)) {
            if (!refused_keywords.count(m[2]))
                return said;
            lines.erase(lines.begin() + (std::stoi(m[1]) - 1));
            continue;
        }
        std::string rest = said;
        for (std::smatch w; std::regex_search(rest, w, obsolete); rest = w.suffix())
            if (!obsolete_keywords.count(w[1]))
                return said;
        return said.find("rc=0") != std::string::npos ? "" : said;
    }
    return "too many findings";
}

std::string golden(std::string const& name) {
    return read_file(source_dir() + "/tests/vpn/golden/ipsec/" + name);
}

// Writes the files and compares them with the golden ones; the
// configuration must then pass libreswan's parser.
void expect_files(Manager& m, std::string const& name) {
    ASSERT_TRUE(m.BuildConfig());
    std::string const conf = read_file(ip::CONF_PATH);
    std::string const secrets = read_file(ip::SECRETS_PATH);
    EXPECT_EQ(conf, golden(name + ".conf")) << name;
    EXPECT_EQ(secrets, golden(name + ".secrets")) << name;
    EXPECT_EQ(libreswan_findings(conf), "") << name;
    for (char const* path : {ip::CONF_PATH, ip::SECRETS_PATH}) {
        struct stat st {};
        ASSERT_EQ(::stat(path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }
}

// The LAN up as 192.168.1.1/24 and the WAN port (eth1) up as 192.0.2.10.
void interfaces_up(qv::zel::arena& a) {
    set_entry(a, 0, "br0", "192.168.1.1", "0.0.0.0");
    set_entry(a, 5, "eth1", "192.0.2.10", "192.0.2.1");
}

TEST(IpsecFiles, NothingValidGivesTheSetupSectionAndNoSecrets) {
    with_manager([](qv::zel::service&, Manager& m, fake_uptime&) {
        m.Update();
        expect_files(m, "empty");
        m.MTU(1400);
        m.NatTraversalEnable(false);
        expect_files(m, "mtu-no-nat");
    });
}

TEST(IpsecFiles, APskTunnelInTunnelMode) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.5");
        t.SetLocalId("@branch");
        t.SetRemoteId("@hq");
        t.pfs = true;
        t.pfs_group = "modp1536";
        t.dpd_delay = 10;
        expect_files(m, "psk");
        // Without a local id the secret names the interface's address.
        t.SetLocalId("");
        t.SetRemoteId("");
        ASSERT_TRUE(m.BuildConfig());
        EXPECT_EQ(read_file(ip::SECRETS_PATH), "192.0.2.10 203.0.113.5 : PSK 'secret'\n");
    });
}

TEST(IpsecFiles, TransportModeAnyPeerAndXauth) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        IPSecTunnel& t = *m.GetTunnelGroup(1)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "0.0.0.0");
        t.mode = ip::MODE_TRANSPORT;
        t.clear_route = true;
        t.p2_auth = 1;
        t.xauth_user = "bob";
        t.xauth_pass = "pw";
        lum::tcpip::address hop("192.0.2.254");
        t.physical.Configure(5, ip::NEXTHOP_ADDRESS, hop, "0.0.0.0");
        expect_files(m, "transport");
    });
}

TEST(IpsecFiles, Certificates) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        IPSecTunnel& rsa = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        IPSecTunnel& store = *m.GetTunnelGroup(0)->GetIPSecTunnel(1);
        IPSecTunnel& common = *m.GetTunnelGroup(1)->GetIPSecTunnel(0);
        for (IPSecTunnel* t : {&rsa, &store, &common}) {
            psk_tunnel(*t, 5, "203.0.113.5");
            t->SetLocalId("@left");   // not written with RSA
            t->cert = "nostore";      // no store of that name: empty paths
        }
        rsa.p1_auth = ip::AUTH_RSA;
        store.p1_auth = common.p1_auth = ip::AUTH_RSA_STORE;
        common.common_cert = true;
        expect_files(m, "certificates");
    });
}

// A store made as an upload leaves it: its files under /etc/config.
TEST(IpsecFiles, AStoreCertificateGivesItsPaths) {
    namespace cert = lum::test::certs;
    cert::make_ca("ipsec-ca", "/C=GB/O=Test/CN=ipsec-ca");
    cert::make_cert("router", "/C=GB/O=Test/CN=router", "ipsec-ca");
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        auto& a = s.get_arena();
        cert::sh("cp " + cert::work_dir() + "/router.crt /etc/config/client.crt.2 && cp " +
                 cert::work_dir() + "/router.key /etc/config/client.key.2");
        a.certificates.Init(false);
        m.Update();
        interfaces_up(a);
        IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.5");
        t.p1_auth = ip::AUTH_RSA_STORE;
        t.cert = "router";
        std::string conf, secrets;
        m.ConfigTexts(conf, secrets);
        EXPECT_NE(conf.find("    rightca=%same\n    leftrsasigkey=%cert\n"
                            "    leftcert=/etc/config/client.crt.2\n    leftsendcert=always\n"),
                  std::string::npos)
            << conf;
        EXPECT_EQ(secrets, ": RSA /etc/config/client.key.2\n");
        t.common_cert = true;
        m.ConfigTexts(conf, secrets);
        EXPECT_NE(conf.find("    leftcert=/etc/config/client.crt.2\n"
                            "    rightcert=/etc/config/client.crt.2\n"),
                  std::string::npos)
            << conf;
        EXPECT_EQ(libreswan_findings(conf), "");
    });
}

TEST(IpsecFiles, MapsAndTwoDevices) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        set_entry(s.get_arena(), 40, "ppp40", "100.64.0.2", "100.64.0.1");
        IPSecTunnel& a = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        IPSecTunnel& b = *m.GetTunnelGroup(2)->GetIPSecTunnel(1);
        psk_tunnel(a, 5, "203.0.113.5");
        psk_tunnel(b, 40, "203.0.113.6", "other");
        // Map 1 off, map 2 on.
        a.maps[2].enabled = true;
        a.maps[2].local_type = 3;
        a.maps[2].local_address = lum::tcpip::address("172.16.0.0");
        a.maps[2].local_prefix = 12;
        a.maps[2].remote_type = 1;
        expect_files(m, "maps");
    });
}

// One map's section by its local and remote types.
TEST(IpsecFiles, LocalAndRemoteSelectors) {
    struct row {
        int line;
        int local_type, local_prefix, remote_type, remote_prefix;
        char const* lines;   // of the map's section, between "type=tunnel" and "auto="
    } const rows[] = {
        {__LINE__, 0, -1, 2, 16,
         "    leftsubnet=192.0.2.10/255.255.255.255\n    leftsourceip=192.0.2.10\n"
         "    rightsubnet=10.1.0.0/255.255.0.0\n"},
        {__LINE__, 1, -1, 1, -1,
         "    leftsubnet=192.168.1.1/255.255.255.0\n    leftsourceip=192.168.1.1\n"
         "    rightsubnet=0.0.0.0/0.0.0.0\n"},
        {__LINE__, 2, -1, 3, -1,
         "    leftsubnet=172.16.1.1/255.255.255.255\n    leftsourceip=172.16.1.1\n"},
        {__LINE__, 3, 20, 2, -1, "    leftsubnet=172.16.1.1/255.255.240.0\n"},
        {__LINE__, 3, -1, 2, 0, ""},   // no netmask on either side
        {__LINE__, 4, -1, 1, -1, "    leftmodecfgclient=yes\n    rightsubnet=0.0.0.0/0.0.0.0\n"},
        {__LINE__, 5, -1, 2, 32,
         "    leftsubnet=192.168.1.1/255.255.255.255\n    leftsourceip=192.168.1.1\n"
         "    rightsubnet=10.1.0.0/255.255.255.255\n"},
        {__LINE__, 6, -1, 0, -1, "    leftsubnet=0.0.0.0/0.0.0.0\n"},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        // No cellular (id 1) entry: the WAN port is the WAN for local type 0.
        IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.5");
        for (auto const& r : rows) {
            t.maps[0].local_type = r.local_type;
            t.maps[0].local_address = lum::tcpip::address("172.16.1.1");
            t.maps[0].local_prefix = r.local_prefix;
            t.maps[0].remote_type = r.remote_type;
            t.maps[0].remote_prefix = r.remote_prefix;
            std::string conf, secrets;
            m.ConfigTexts(conf, secrets);
            std::string const head = "conn IPsec-1_IPsec-1_TM0\n    type=tunnel\n";
            std::size_t const at = conf.find(head);
            ASSERT_NE(at, std::string::npos) << "line " << r.line << "\n" << conf;
            std::size_t const from = at + head.size();
            std::size_t const to = conf.find("    auto=", from);
            EXPECT_EQ(conf.substr(from, to - from), r.lines) << "line " << r.line;
            EXPECT_EQ(libreswan_findings(conf), "") << "line " << r.line;
        }
    });
}

TEST(IpsecFiles, ATunnelIsActiveOnlyWithItsInterfacesUp) {
    with_manager([](qv::zel::service& s, Manager& m, fake_uptime&) {
        auto& a = s.get_arena();
        m.Update();
        interfaces_up(a);
        IPSecTunnel& t = *m.GetTunnelGroup(0)->GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.5");
        EXPECT_TRUE(t.TunnelActive(a));
        t.maps[1].enabled = true;   // local type 0: the WAN, up
        EXPECT_TRUE(t.TunnelActive(a));
        set_entry(a, 0, "br0", "192.168.1.1", "0.0.0.0", false);   // map 0 follows the LAN
        EXPECT_FALSE(t.TunnelActive(a));
        t.mode = ip::MODE_TRANSPORT;   // maps do not count
        EXPECT_TRUE(t.TunnelActive(a));
        set_entry(a, 5, "eth1", "192.0.2.10", "192.0.2.1", false);
        EXPECT_FALSE(t.TunnelActive(a));
        std::string text;
        EXPECT_FALSE(m.ListInterfacesInUse(text));
        EXPECT_EQ(text, "");
        t.physical.iface = ip::NO_INTERFACE;
        EXPECT_FALSE(t.TunnelActive(a));
    });
}

// Names and values that would change a command, a path or the file's
// meaning: such a tunnel is not written and says why once per rebuild.
TEST(IpsecFiles, UnsafeNamesAndValuesAreNotWritten) {
    static std::string const long_label(120, 'g');
    struct row {
        int line;
        char const* group_label;
        char const* label;
        char const* local_id;
        char const* psk;
    } const rows[] = {
        {__LINE__, "x$(touch /tmp/p)", "t", "", "k"},
        {__LINE__, "a b", "t", "", "k"},
        {__LINE__, "../x", "t", "", "k"},
        {__LINE__, "g", "'", "", "k"},
        {__LINE__, "g", ";id", "", "k"},
        {__LINE__, "g", "t", "a\"b", "k"},
        {__LINE__, "g", "t", "", "it's"},
        {__LINE__, long_label.c_str(), "t", "", "k"},   // the "up" command too long
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        interfaces_up(s.get_arena());
        TunnelGroup& g = *m.GetTunnelGroup(0);
        IPSecTunnel& t = *g.GetIPSecTunnel(0);
        psk_tunnel(t, 5, "203.0.113.5");
        // The interface is in use (the tunnel is enabled over it); no section.
        std::string const setup_section =
            "version 2.0\nconfig setup\n    interfaces=\"ipsec0=eth1 \"\n    klipsdebug=none\n"
            "    plutodebug=none\n    uniqueids=yes\n    nhelpers=0\n    nat_traversal=yes\n"
            "    keep_alive=45\n";
        for (auto const& r : rows) {
            g.Label(r.group_label);
            t.Label(r.label);
            t.SetLocalId(r.local_id);
            t.SetPsk(r.psk);
            EXPECT_FALSE(t.TunnelActive(s.get_arena())) << "line " << r.line;
            ASSERT_TRUE(m.BuildConfig());
            EXPECT_EQ(read_file(ip::CONF_PATH), setup_section) << "line " << r.line;
            EXPECT_EQ(read_file(ip::SECRETS_PATH), "") << "line " << r.line;
            EXPECT_NE(m.Refused().find("IPSEC: " + t.GroupLabel() + ": not written"), std::string::npos)
                << "line " << r.line;
        }
        g.Label("g");
        t.Label("t");
        t.SetLocalId("");
        t.SetPsk("k");
        EXPECT_TRUE(t.TunnelActive(s.get_arena()));
        ASSERT_TRUE(m.BuildConfig());
        EXPECT_EQ(m.Refused(), "");
    });
}

}  // namespace
