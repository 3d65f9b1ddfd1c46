// The PPTP client on a kernel with PPP: tunnel 0, stored for a Windows
// server, runs Debian's pptp (the device's /bin/pptp) with the generated
// options file against Debian's pptpd in "wan", which asks MS-CHAP v2 and
// MPPE of it; ppp20 comes up with the address and the name servers the
// server gives, the registry's entry with them, and pings pass.
#include <gtest/gtest.h>

#include "vpn/ppp_link_support.h"

namespace {

using namespace lum::test::ppp_link;
using lum::test::within;

TEST(PptpLink, TheClientBringsUpPpp20WithTheServersAddressesAndNameServers) {
    address_server();
    std::string const dir = "/run/sim/peers/pptpd";
    std::string const ppp = server_ppp(dir, "t1",
                                       "require-mschap-v2\nrequire-mppe-128\n"
                                       "ms-dns 10.97.0.53\nms-dns 10.97.0.54\n");
    write_file(dir + "/pptpd.conf",
               "option " + ppp + "/server-options\nlocalip 10.97.0.1\nremoteip 10.97.0.10-20\n");
    peer pptpd("pptpd", "wan",
               with_own_ppp(ppp, "/usr/sbin/pptpd -f -c " + dir + "/pptpd.conf -l 192.0.2.2 -p " + dir + "/pid"));
    with_tunnel({"t1", 0, true}, [&](qv::zel::service& s) {
        auto& a = s.get_arena();
        EXPECT_TRUE(within(patience_ms, [] {
            return has(output("ip addr show dev ppp20 2>/dev/null"), "inet 10.97.0.10 peer 10.97.0.1/32");
        })) << output("ip addr") << lum::test::read_file(dir + "/pppd.log");
        EXPECT_TRUE(has(lum::test::read_file(dir + "/pppd.log"), "MPPE 128-bit"))
            << lum::test::read_file(dir + "/pppd.log");
        EXPECT_TRUE(within(patience_ms, [&] {
            auto const e = tunnel_entry(a);
            return e.up && e.address == "10.97.0.10" && e.dns1 == "10.97.0.53" && e.dns2 == "10.97.0.54";
        })) << tunnel_entry(a).address << " " << tunnel_entry(a).dns1 << " " << tunnel_entry(a).dns2;
        EXPECT_TRUE(within(patience_ms, [] { return pings("10.97.0.1"); }));
    });
}

}  // namespace
