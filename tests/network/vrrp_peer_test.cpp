// The VRRP supervisor with the device's /bin/vrrpd (keepalived) on eth0
// against a keepalived partner in "lan", and its polled target in "wan".
#include <gtest/gtest.h>

#include "lum/platform/factory_model.h"
#include "network/lan_support.h"
#include "network/support.h"
#include "network/tester_support.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/services/vrrpd.h"

namespace lum::test::network {
namespace {

using qv::zel::services::Vrrpd;

// Runs the supervisor against real keepalived processes, so that what it reports can be compared
// with the addresses on the ports and the processes that run. Both tests enter through with_vrrp,
// which sets up the addresses and the conditions for running, and then drive the supervisor with
// Check(), since its state moves on only when that is called. The first test lets a partner of
// higher priority hold the address, stops it and then takes the LAN down. The second silences the
// polled target and moves the loop's clock by hand, so that half an hour of polling passes at
// once.
constexpr char const* virtual_address = "10.10.10.254";

// Allocated once and never freed, so the pointer given to the arena stays valid until the process
// ends. The time stands still at its first value until a test adds to now_ through this same
// object.
set_clock& loop_clock() {
    static set_clock* c = new set_clock;
    return *c;
}

// The partner: same virtual router id, priority 200, on lan0.
std::unique_ptr<peer> start_partner() {
    std::string const dir = "/run/sim/peers/vrrp";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // keepalived is started to read it. Router id 1 has to equal the id the tests pass to
    // Configure, or the two sides would ignore each other's adverts.
    std::ofstream(dir + "/keepalived.conf", std::ios::trunc) <<
        "global_defs {\n    router_id partner\n}\n"
        "vrrp_instance partner {\n    state BACKUP\n    interface lan0\n    virtual_router_id 1\n"
        "    priority 200\n    advert_int 1\n    virtual_ipaddress {\n        10.10.10.254\n    }\n}\n";
    // --dont-fork keeps keepalived in the foreground as the child of unshare, so that peer::stop()
    // reaches it.
    return std::make_unique<peer>(
        "vrrp", "lan",
        std::vector<std::string>{"/usr/sbin/keepalived", "--dont-fork", "--vrrp", "--log-console",
                                 "--use-file", dir + "/keepalived.conf", "--pid", dir + "/k.pid",
                                 "--vrrp_pid", dir + "/v.pid"});
}

// A null ns looks in the device's own namespace. The slash anchors the end of the address, as ip
// prints it with its prefix length.
bool address_on(char const* ns, char const* device) {
    std::string const prefix = ns ? std::string("ip -n ") + ns : std::string("ip");
    return has(output(prefix + " -4 -o addr show dev " + device), std::string(virtual_address) + "/");
}

template <typename Scenario>
void with_vrrp(Scenario scenario) {
    lum::test::own_service_options own;
    own.before = [] {
        // keepalived's checks a second apart, as on the unit: it ends its
        // VRRP process and takes its address away on SIGTERM.
        qv::zel::arena::set_shared_loop_clock(&loop_clock());
    };
    // Uses own_service directly, because with_service would shorten the kill and launcher waits
    // that keepalived needs to end in order.
    lum::test::with_own_service(own, [&](qv::zel::service& s) {
        reset_ports();
        // The semicolons let the rest go on when an address is still on lan0 or wan0 from an
        // earlier scenario, as reset_ports flushes neither. Flushing INPUT removes the DROP rule
        // that the polling test leaves behind if it ends at a failed assertion.
        sh("ip addr add 10.10.10.10/24 dev eth0; ip -n lan addr add 10.10.10.20/24 dev lan0;"
           " ip addr add 192.0.2.1/24 dev eth1; ip -n wan addr add 192.0.2.2/24 dev wan0;"
           " ip netns exec wan iptables -F INPUT");
        // With no watched interface the daemon runs only if the self test passed and the LAN is
        // up, so both are set here.
        s.get_datastore().post_result = 1;
        s.get_arena().interface_registry.find_interface(qv::zel::interface::LAN)->state = 1;
        scenario(s, s.get_arena().lan_services.vrrpd);
    });
}

// Checks as the monitor does (every 100 ms here) until done() or 60 s
// (keepalived's start and its scripts are slow on a loaded machine).
template <typename Done>
bool check_until(Vrrpd& v, Done done) {
    // Check() comes before done(), so each look at the state follows a fresh decision.
    return eventually([&] {
        v.Check();
        return done();
    }, 60000);
}

TEST(VrrpPeer, BackupAgainstAHigherPartnerMasterWhenItStopsStoppedWithTheLan) {
    with_vrrp([](qv::zel::service& s, Vrrpd& v) {
        event_count master, left;
        auto& hub = s.get_arena().events;
        hub.RegisterActionOnEvent(qv::zel::events::EventHub::vrrp_became_master,
                                  qv::zel::events::EventHub::first_action, &master);
        hub.RegisterActionOnEvent(qv::zel::events::EventHub::vrrp_left_master,
                                  qv::zel::events::EventHub::first_action, &left);
        auto partner = start_partner();
        // The partner must hold the address before the device starts; otherwise the device could
        // become master for a moment and spoil the count of 0 below.
        ASSERT_TRUE(eventually([] { return address_on("lan", "lan0"); })) << "the partner is master";
        v.Configure(true, 1, 100, 1, lum::tcpip::address(virtual_address), "", ct::Disabled, 1800,
                    30, 4);
        ASSERT_TRUE(check_until(v, [] { return qv::zel::check_process(Vrrpd::program) != 0; }));
        EXPECT_TRUE(has(read_file(commands_log()),
                        "vrrpd -i eth0 -v 1 -p 100 -d 1 10.10.10.254 -S /tmp\n"));
        // Backup for as long as the partner advertises: past keepalived's
        // master-down interval (3 adverts and the skew).
        ASSERT_TRUE(check_until(v, [] { return has(read_file(commands_log()), "vrrpd-notify backup"); }));
        // 50 rounds of 100 ms make 5 s. At priority 100 and one advert a second the master-down
        // interval is 3 + 156/256, about 3.6 s, so a device that missed the adverts would have
        // taken over by then.
        for (int i = 0; i < 50; ++i) {
            v.Check();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(2, v.Status());
        EXPECT_FALSE(address_on(nullptr, "eth0"));
        EXPECT_EQ(0, master.count);

        partner->stop();
        EXPECT_TRUE(check_until(v, [&] { return v.Status() == 3 && master.count == 1; }));
        EXPECT_TRUE(address_on(nullptr, "eth0"));
        EXPECT_TRUE(exists("/tmp/vrrpd_eth0_1.status"));
        for (int i = 0; i < 5; ++i)
            v.Check();
        EXPECT_EQ(1, master.count) << "once";

        // A single Check() without waiting: the event, the end of the daemon and the removal of
        // the address and the status file must all be done when it returns.
        s.get_arena().interface_registry.find_interface(qv::zel::interface::LAN)->state = 0;
        v.Check();
        EXPECT_EQ(1, left.count);
        EXPECT_EQ(1, v.Status());
        EXPECT_EQ(0, qv::zel::check_process(Vrrpd::program)) << "stopped";
        EXPECT_FALSE(address_on(nullptr, "eth0"));
        EXPECT_FALSE(exists("/tmp/vrrpd_eth0_1.status"));
        v.Check();
        EXPECT_EQ(1, left.count) << "once";
    });
}

TEST(VrrpPeer, StoppedWhenThePolledTargetStopsAnswering) {
    with_vrrp([](qv::zel::service& s, Vrrpd& v) {
        s.get_arena().shared_loop().start();
        v.tester().SetPoller(0, ct::icmp, "192.0.2.2");
        v.Configure(true, 1, 100, 1, lum::tcpip::address(virtual_address), "",
                    ct::TestFixedInterval, 1800, 30, 4);
        EXPECT_FALSE(v.run());
        ASSERT_TRUE(check_until(v, [&] { return v.run() && qv::zel::check_process(Vrrpd::program) != 0; }))
            << "up from the first echo reply of wan";
        ASSERT_TRUE(check_until(v, [] { return exists("/tmp/vrrpd_eth0_1.status"); })) << "alone on the LAN";
        in_peer("wan", "iptables -A INPUT -p icmp -j DROP");
        auto& clock = loop_clock();
        // One second past the 1800 s poll period, so this Check() sends a probe. A probe that is
        // merely outstanding does not yet count as a failure.
        clock.now_ += 1801;
        v.Check();
        EXPECT_TRUE(v.run()) << "the probe is out";
        // Each round steps one second past the 30 s retry period. Four of them cover the 4
        // failures allowed, 4 x 30 = 120 s, and the loop ends early once run() is false.
        for (int i = 0; i < 4 && v.run(); ++i) {
            clock.now_ += 31;
            v.Check();
        }
        EXPECT_FALSE(v.run()) << "down 120 s after the unanswered probe";
        EXPECT_TRUE(eventually([] { return qv::zel::check_process(Vrrpd::program) == 0; }));
        EXPECT_EQ(1, v.Status());
        in_peer("wan", "iptables -F INPUT");
    });
}

}  // namespace
}  // namespace lum::test::network
