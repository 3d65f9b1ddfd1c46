// The L2TP client on a kernel with PPP: tunnel 0, stored as L2TP, runs
// Debian's xl2tpd (the device's /bin/l2tpd) with the generated l2tpd.conf
// and options file against an xl2tpd LNS in "wan", which asks CHAP of
// it; ppp20 comes up with the address and the name server the LNS gives,
// the registry's entry with them, and pings pass.
#include <gtest/gtest.h>

#include "vpn/ppp_link_support.h"

namespace {

using namespace lum::test::ppp_link;
using lum::test::within;

TEST(L2tpLink, TheClientBringsUpPpp20WithTheLnssAddressesAndNameServer) {
    address_server();
    std::string const dir = "/run/sim/peers/lns";
    std::string const ppp = server_ppp(dir, "t2", "require-chap\nms-dns 10.98.0.53\n");
    write_file(dir + "/xl2tpd.conf",
               "[global]\nlisten-addr = 192.0.2.2\n"
               "[lns default]\nip range = 10.98.0.10-10.98.0.20\nlocal ip = 10.98.0.1\n"
               "require authentication = yes\nrequire chap = yes\nname = t2\n"
               "pppoptfile = " + ppp + "/server-options\n");
    peer lns("lns", "wan",
             with_own_ppp(ppp, "/usr/sbin/xl2tpd -D -c " + dir + "/xl2tpd.conf -p " + dir + "/pid -C " + dir +
                                   "/control > " + dir + "/log 2>&1"));
    with_tunnel({"t2", 1, false}, [&](qv::zel::service& s) {
        auto& a = s.get_arena();
        EXPECT_TRUE(within(patience_ms, [] {
            return has(output("ip addr show dev ppp20 2>/dev/null"), "inet 10.98.0.10 peer 10.98.0.1/32");
        })) << output("ip addr") << lum::test::read_file(dir + "/log") << lum::test::read_file(dir + "/pppd.log");
        EXPECT_TRUE(within(patience_ms, [&] {
            auto const e = tunnel_entry(a);
            return e.up && e.address == "10.98.0.10" && e.dns1 == "10.98.0.53";
        })) << tunnel_entry(a).address << " " << tunnel_entry(a).dns1;
        EXPECT_TRUE(within(patience_ms, [] { return pings("10.98.0.1"); }));
    });
}

}  // namespace
