// IPsec on a kernel with ESP: tunnel group 0 stored in the flash (a PSK
// tunnel from the LAN 10.10.10.0/24 to 10.1.0.0/16 behind 192.0.2.2)
// comes up between the unit's libreswan (the device's /bin/ipsec) and
// libreswan's pluto in "wan" with its own configuration, secrets and
// files; the LAN host's pings to the far network go through as ESP
// (tshark sees it on wan0 both ways); the supervision sees the tunnel up,
// and down once the peer's daemon has gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemon/own_service.h"
#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/ipsec/tunnel_group.h"
#include "support/lane.h"

namespace {

using namespace lum::test::network;
using lum::test::within;
namespace ifc = qv::zel::interface;

using lum::test::lane::patience_ms;
constexpr char const* peer_dir = "/run/sim/peers/ipsec";
constexpr char const* decoded = "/run/sim/peers/esp/tshark.out";

// The primary default route through the WAN port; the LAN's traffic to
// the WAN not masqueraded (pair a, LAN to WAN), as between two sites;
// IPsec on; group "HQ" with its primary "main" over the WAN port, its
// local selector the LAN's subnet (type 1), its remote 10.1.0.0/16, the
// IKE group modp2048 (libreswan has no modp1024, the default), and dead
// peer detection every 3 s, with the peer given up after 10 s.
configs_files::records const store = {
    {"router-conf", "d=5;e=1;g=0.0.0.0"},
    {"fw-napt-conf", "a=0;"},
    {"ipsec-globals", "e=1;t=1;k=45;m=0"},
    {"ipsec-conf-tun-selector-0", "p=0;r=600;e=60;h=0;l=HQ"},
    {"ipsec-conf-tun-lcl-0", "o=5;n=1;s=1;p=17;r=1701;g=0.0.0.0;v=0.0.0.0;m=-1;e=1"},
    {"ipsec-conf-tun-rem-0", "d=2;p=17;r=1701;s=10.1.0.0;m=16"},
    {"ipsec-conf-tun-params-0",
     "v=1;e=1;u=0;w=0;s=1;a=0;p=0;i=60;k=480;l=1;q=0;d=3;t=10;b=aes;c=sha1;f=modp2048;g=aes;h=sha1;j="},
    {"ipsec-conf-tun-params2-0", "l=main;r=1;m=10;f=100;o=0;c=;a=0"},
    {"ipsec-conf-tun-psk-0", "lane-secret"},
    {"ipsec-conf-tun-rem-hst-0", "192.0.2.2"},
};

// The peer: the far network on a dummy device, the way back to the LAN,
// and pluto's files of its own.
void make_peers() {
    reset_ports();
    ASSERT_EQ(0, in_peer("wan",
                         "ip link del far0 2>/dev/null; ip addr flush dev wan0 &&"
                         " ip addr add 192.0.2.2/24 dev wan0 && ip link add far0 type dummy &&"
                         " ip addr add 10.1.0.1/16 dev far0 && ip link set far0 up &&"
                         " ip route add 10.10.10.0/24 via 192.0.2.1"));
    ASSERT_EQ(0, in_peer("lan",
                         "ip addr flush dev lan0 && ip addr add 10.10.10.20/24 dev lan0 &&"
                         " ip route add default via 10.10.10.10"));
    std::filesystem::remove_all(peer_dir);
    std::filesystem::create_directories(std::string(peer_dir) + "/nss");
    std::filesystem::create_directories(std::string(peer_dir) + "/run");
    write_file(std::string(peer_dir) + "/ipsec.conf",
               "config setup\n"
               "    uniqueids=yes\n"
               "    ikev1-policy=accept\n"
               "conn hq\n"
               "    ikev2=no\n"
               "    authby=secret\n"
               "    left=192.0.2.2\n"
               "    leftsubnet=10.1.0.0/16\n"
               "    right=192.0.2.1\n"
               "    rightsubnet=10.10.10.0/24\n"
               "    ike=aes-sha1-modp2048\n"
               "    esp=aes-sha1\n"
               "    pfs=no\n"
               "    auto=add\n");
    write_file(std::string(peer_dir) + "/ipsec.secrets", "192.0.2.2 192.0.2.1 : PSK \"lane-secret\"\n");
    ASSERT_EQ(0, sh(std::string("certutil -N -d sql:") + peer_dir + "/nss --empty-password"));
}

std::string peer_whack(std::string const& what) {
    return output(std::string("ip netns exec wan /usr/libexec/ipsec/whack --ctlsocket ") + peer_dir +
                  "/run/pluto.ctl " + what + " 2>&1");
}

struct tunnel_view {
    bool up = false;
    std::string status;
};
tunnel_view group_zero(qv::zel::arena& a) {
    tunnel_view v;
    {
        lum::os::mutex_guard g(a.interface_registry.mutex());
        ifc::data const* e = a.interface_registry.find_interface(ifc::IPSEC_FIRST);
        v.up = e && e->state == ifc::UP;
    }
    lum::os::mutex_guard g(a.ipsec->mutex());
    v.status = a.ipsec->GetTunnelGroup(0)->StatusStr(false);
    return v;
}

std::string diagnosis() {
    return output("ipsec auto --status 2>&1 | tail -20; tail -30 /var/log/pluto.log; cat /etc/config/ipsec.conf;"
                  " ip xfrm policy; ip route; iptables-save -c") +
           lum::test::read_file(std::string(peer_dir) + "/pluto.log");
}

TEST(IpsecLink, AStoredTunnelCarriesTheSubnetsTrafficAsEspWhileThePeerIsThere) {
    make_peers();
    std::string const pluto = std::string("/usr/libexec/ipsec/pluto --nofork --config ") + peer_dir +
                              "/ipsec.conf --secretsfile " + peer_dir + "/ipsec.secrets --nssdir " + peer_dir +
                              "/nss --rundir " + peer_dir + "/run --logfile " + peer_dir + "/pluto.log";
    peer responder("ipsec", "wan", {"/bin/sh", "-c", "exec " + pluto});
    ASSERT_TRUE(within(patience_ms, [] { return exists(std::string(peer_dir) + "/run/pluto.ctl"); }));
    peer_whack("--listen");
    std::string const added = output(std::string("ip netns exec wan /usr/libexec/ipsec/addconn --ctlsocket ") +
                                     peer_dir + "/run/pluto.ctl --config " + peer_dir + "/ipsec.conf hq 2>&1; echo rc=$?");
    ASSERT_TRUE(has(added, "rc=0")) << added;
    std::filesystem::create_directories("/run/sim/peers/esp");
    peer esp("esp", "wan",
             {"/bin/sh", "-c",
              std::string("exec /usr/bin/tshark -i wan0 -l -f 'ip proto 50' -T fields -E separator='|'"
                          " -e ip.src -e ip.dst -e esp.spi >") + decoded + " 2>/run/sim/peers/esp/tshark.err"});
    ASSERT_TRUE(within(patience_ms, [] {
        return has(lum::test::read_file("/run/sim/peers/esp/tshark.err"), "Capturing on");
    }));

    lum::test::lane::with_unit(store, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        ASSERT_NE(a.ipsec.get(), nullptr) << "the service makes the manager where /bin/ipsec exists";

        EXPECT_TRUE(within(patience_ms, [&] {
            auto const v = group_zero(a);
            return v.up && v.status == std::string("Connected");
        })) << group_zero(a).status << "\n" << diagnosis();

        // The LAN host reaches the far network, through ESP both ways.
        EXPECT_TRUE(within(patience_ms, [] {
            return sh("ip netns exec lan ping -c1 -W2 10.1.0.1 >/dev/null 2>&1") == 0;
        })) << diagnosis();
        EXPECT_TRUE(within(patience_ms, [] {
            std::string const seen = lum::test::read_file(decoded);
            return has(seen, "192.0.2.1|192.0.2.2|") && has(seen, "192.0.2.2|192.0.2.1|");
        })) << lum::test::read_file(decoded);

        // The peer's daemon goes (and says so): the tunnel is down.
        peer_whack("--shutdown");
        EXPECT_TRUE(within(patience_ms, [&] {
            auto const v = group_zero(a);
            return !v.up && v.status == std::string("Not connected");
        })) << group_zero(a).status << "\n" << diagnosis();
    });
}

}  // namespace
