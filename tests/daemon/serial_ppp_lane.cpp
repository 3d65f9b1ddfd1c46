// The serial PPP endpoint on a kernel with PPP: port 0 as PPP server runs
// Debian's pppd (the device's /bin/pppd) on its line, a pty pair whose far
// end another pppd holds, in the namespace "lan"; the two negotiate the
// endpoint's addresses, carry pings both ways, the supervision sees the
// link up, and when the far end hangs up the link goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "daemon/own_service.h"
#include "network/support.h"
#include "qv/zel/arena.h"
#include "qv/zel/processes.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/service.h"
#include "support/lane.h"

namespace {

namespace ppp = qv::zel::serial::ppp;
using lum::test::network::has;
using lum::test::network::output;
using lum::test::network::peer;
using lum::test::network::sh;
using lum::test::within;
using states = ppp::endpoint::states;

using lum::test::lane::patience_ms;
constexpr char const* command0 = "/bin/pppd file /tmp/options.serial0";
constexpr char const* far_command = "/usr/sbin/pppd /dev/sim/ttyAM0";
constexpr char const* far_log = "/run/sim/peers/serial-far/pppd.log";

bool pings(std::string const& prefix, char const* address) {
    return sh(prefix + "ping -c1 -W2 " + address + " >/dev/null 2>&1") == 0;
}

TEST(SerialPppLink, TheEndpointTalksToAPppdAtTheLinesFarEnd) {
    lum::test::own_service_options o;
    o.child_bound_ms = lum::test::lane::scenario_bound_ms;
    o.before = [] {
        ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        while (int pid = qv::zel::check_process(command0)) {
            ::kill(pid, SIGKILL);
            within(patience_ms, [pid] { return ::kill(pid, 0) != 0; });
        }
    };
    lum::test::with_own_service(o, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        // The far end: a pppd that takes the addresses the endpoint gives.
        peer far("serial-far", "lan",
                 {"/usr/sbin/pppd", "/dev/sim/ttyAM0", "19200", "nodetach", "local", "noauth",
                  "noipdefault", "ipcp-accept-local", "ipcp-accept-remote", "noccp", "novj",
                  "logfile", far_log});
        auto& serial = a.serial;
        serial.get_controller().get_port_config(0)->configured_function =
            qv::zel::serial::service::function_ppp_server;
        serial.finalise();
        ppp::endpoint& e = *serial.get_ppp_endpoint(0);

        EXPECT_TRUE(within(patience_ms, [] {
            return has(output("ip addr show dev ppp30 2>/dev/null"), "inet 10.100.101.1 peer 10.100.101.2/32");
        })) << output("ip addr") << lum::test::read_file(far_log);
        EXPECT_TRUE(within(patience_ms, [] {
            return has(output("ip -n lan addr show dev ppp0 2>/dev/null"), "inet 10.100.101.2 peer 10.100.101.1/32");
        })) << output("ip -n lan addr");
        EXPECT_TRUE(within(patience_ms, [] { return pings("", "10.100.101.2"); }));
        EXPECT_TRUE(within(patience_ms, [] { return pings("ip netns exec lan ", "10.100.101.1"); }))
            << output("iptables-save -t filter");
        EXPECT_TRUE(within(patience_ms, [&] { return e.state() == states::link_up; }));

        // The far end hangs up: the endpoint's pppd ends with the link.
        ASSERT_GT(qv::zel::check_process(far_command), 0);
        ::kill(qv::zel::check_process(far_command), SIGTERM);
        EXPECT_TRUE(within(patience_ms, [&] { return e.state() != states::link_up; }));
        EXPECT_TRUE(within(patience_ms, [] { return !has(output("ip link show"), "ppp30"); }));

        serial.get_controller().get_port_config(0)->configured_function = lum::serial::function_none;
        serial.finalise();
        EXPECT_TRUE(within(patience_ms, [] { return qv::zel::check_process(command0) == 0; }));
    });
}

}  // namespace
