// The SSL VPN client in the device, Debian's OpenVPN under /bin/openvpn,
// against Debian's OpenVPN as the server in "wan" (the far end of eth1,
// its own PID namespace), with a test CA made by openssl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "daemon/own_service.h"
#include "network/support.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/vpn/config_file.h"
#include "qv/zel/vpn/manager.h"
#include "support/checks.h"
#include "support/device.h"
#include "vpn/sslvpn_support.h"

namespace {

using namespace qv::zel::vpn;
using lum::test::eventually;
using lum::test::read_file;
using lum::test::network::in_peer;
using lum::test::network::peer;
using lum::test::network::sh;
using lum::test::sslvpn::state_of;

// The server configuration, the client's import and the measured configurations below all take
// their files from this one folder, so both ends trust the same CA.
constexpr char const* pki = "/run/sim/peers/sslvpn-pki";
// Only the waits for a tunnel between two real OpenVPN processes, with a full TLS handshake, get
// this limit; the other waits keep eventually's default.
constexpr int connect_wait_ms = 60000;

std::string server_config(std::string const& dev) {
    return "dev " + dev + "\nproto udp\nlocal 192.0.2.2\nport 1194\n"
           "server 10.8.0.0 255.255.255.0\ntopology subnet\n"
           "ca " + std::string(pki) + "/ca.crt\ncert " + pki + "/server.crt\nkey " + pki +
           "/server.key\ndh none\nkeepalive 10 60\n"
           "data-ciphers AES-256-GCM:AES-128-GCM:AES-256-CBC:AES-128-CBC\n"
           "verb 3\n";
}

struct Peer : ::testing::Test {
    // Once for the suite: the tests share one CA and one set of keys.
    static void SetUpTestSuite() { lum::test::sslvpn::make_pki(pki); }
    void SetUp() override {
        lum::test::network::reset_ports();
        sh("ip addr add 192.0.2.1/24 dev eth1");
        in_peer("wan", "ip addr add 192.0.2.2/24 dev wan0");
    }
    void TearDown() override {
        // The client is stopped by its path /bin/openvpn. The server runs as /usr/sbin/openvpn, a
        // path that does not contain that text.
        qv::zel::kill_process("/bin/openvpn", true, "test", false);
        // A tap device made persistent outlives the process that used it, so it is removed by
        // hand, and after the kill, because a running OpenVPN may still hold it. If there was no
        // tap0, the command leaves none behind.
        sh("/usr/sbin/openvpn --rmtun --dev tap0 >/dev/null 2>&1");
        lum::test::network::reset_ports();
    }
};

// The server of this scenario; its log in its folder.
std::unique_ptr<peer> start_server(std::string const& dev = "tun") {
    std::filesystem::create_directories("/run/sim/peers/ovpn-server");
    lum::test::network::write_file("/run/sim/peers/ovpn-server/server.conf", server_config(dev));
    // The shell's exec makes OpenVPN take the shell's place, so the peer's process is the server
    // itself and not a shell with a child.
    auto server = std::make_unique<peer>(
        "ovpn-server", "wan",
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec /usr/sbin/openvpn --config /run/sim/peers/ovpn-server/server.conf"
                                 " > /run/sim/peers/ovpn-server/log 2>&1"});
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // A server that never gets ready fails the test but is still returned. The wait keeps the
    // client from sending to a port nobody listens on yet.
    EXPECT_TRUE(eventually([&] {
        return read_file(server->file("log")).find("Initialization Sequence Completed") != std::string::npos;
    })) << read_file(server->file("log"));
    return server;
}

// The address is copied while the entry's lock is held: the return value is built before the guard
// is destroyed. Callers poll this, since each call runs the registry's check again.
lum::tcpip::address tun0_address(qv::zel::arena& a) {
    a.interface_registry.check();
    auto* entry = a.interface_registry.find_interface(qv::zel::interface::SSL_VPN);
    lum::os::mutex_guard g(entry->lock);
    return entry->live_address;
}

// The client's store: its index.
using store_import = std::function<int(qv::zel::arena&)>;
int pem_store(qv::zel::arena& a) { return lum::test::sslvpn::import_client(a, pki); }

// Hands the scenario a client that is configured but not started, so that it can still change the
// user, the layer or the bridge before it calls start().
template <typename Scenario>
void with_client(Scenario scenario, store_import import = pem_store) {
    lum::test::own_service_options options;
    options.before = [] { qv::zel::set_kill_poll_interval(100000); };
    lum::test::with_own_service(options, [&](qv::zel::service& s) {
        auto& a = s.get_arena();
        ASSERT_TRUE(a.ssl_vpn);
        // A negative index is a failed import. The ASSERT leaves only this lambda, so the scenario
        // is skipped and the test is marked as failed.
        ASSERT_GE(import(a), 0);
        // Pauses of 0.1 s and 0.2 s and a read time-out of 0.5 s. The uptime source is not
        // replaced here, so tests can check that an uptime is printed but not its value.
        manager::timing t;
        t.idle_pause_us = 100000;
        t.cycle_pause_us = 200000;
        t.read_timeout_us = 500000;
        a.ssl_vpn->set_timing(t);
        lum::test::sslvpn::set_client(*a.ssl_vpn, "192.0.2.2");
        scenario(s, a, *a.ssl_vpn);
    });
}

TEST_F(Peer, TheClientConnectsAndRestarts) {
    auto server = start_server();
    with_client([&](qv::zel::service& s, qv::zel::arena& a, manager& m) {
        m.start();
        // On failure the state, the server's log and the client's configuration are printed, which
        // together show which end gave up.
        ASSERT_TRUE(eventually([&] { return state_of(m) == connected; }, connect_wait_ms))
            << state_of(m) << read_file(server->file("log")) << read_file(config_path);
        // The real configuration, as the server saw the client.
        EXPECT_NE(read_file(server->file("log")).find("client.example"), std::string::npos);
        // Read once, while connected, so that the checks below judge the configuration this
        // connection was made with.
        std::string const conf = read_file(config_path);
        EXPECT_NE(conf.find("ns-cert-type server\n"), std::string::npos);
        EXPECT_NE(conf.find("ca /etc/config/ca.crt."), std::string::npos);
        // The mask drops the file type bits and leaves the permissions: nothing for group and
        // others.
        EXPECT_EQ(lum::test::network::mode_of(config_path) & 0777, 0700u);
        // tun0's address in the registry, the status texts and line.
        ASSERT_TRUE(eventually([&] { return tun0_address(a).get_address_str().rfind("10.8.0.", 0) == 0; }));
        std::string const address = tun0_address(a).get_address_str();
        std::string text;
        s.iface_status_as_string(text, true, false);
        EXPECT_EQ(text, "SSL VPN:Up (" + address + ")");
        std::ostringstream line;
        m.status_logging(line);
        // Compared as a prefix, because the uptime at the end depends on the real clock.
        EXPECT_EQ(line.str().rfind("STATUS: SSL VPN: state up, IP " + address + ", uptime ", 0), 0u)
            << line.str();
        EXPECT_NE(read_file(lum::test::sim_log_dir() + "/commands.log").find("ip-up tun0 "), std::string::npos);
        EXPECT_EQ(m.errored(), 1);

        // control(2, "SSL"): a new OpenVPN connects again.
        int const first = qv::zel::check_process("/bin/openvpn");
        // Without a real first PID, the comparison with "first" below would prove nothing.
        ASSERT_GT(first, 0);
        m.control(2, "SSL");
        EXPECT_TRUE(eventually([&] {
            int const now = qv::zel::check_process("/bin/openvpn");
            // All three conditions are needed. Just after the restart request the state may still
            // be "connected" from the old OpenVPN, and between the two processes the PID is 0.
            // With a first PID of 500, the values 500 and 0 keep waiting, and 620 passes once the
            // state is connected again.
            return now != 0 && now != first && state_of(m) == connected;
        }, connect_wait_ms));
        EXPECT_NE(read_file(lum::test::sim_log_dir() + "/commands.log").find("ip-down tun0 "), std::string::npos);
    });
}

// A PKCS#12 store under a password: the client reads its certificate and
// key from the store's PEM files, and the server accepts it.
TEST_F(Peer, APkcs12StoreUnderAPasswordConnects) {
    auto server = start_server();
    with_client([&](qv::zel::service&, qv::zel::arena& a, manager& m) {
        // Makes sure the store at index 0 really holds a PKCS#12 file; with a plain PEM store the
        // checks below would pass without testing anything new.
        ASSERT_TRUE(a.certificates.Certificate(0)->Contains(qv::zel::Certificates::CertType::P12));
        m.start();
        ASSERT_TRUE(eventually([&] { return state_of(m) == connected; }, connect_wait_ms))
            << state_of(m) << read_file(server->file("log")) << read_file(config_path);
        EXPECT_NE(read_file(server->file("log")).find("client.example"), std::string::npos);
        std::string const conf = read_file(config_path);
        // The leading newline ties the match to the start of a line, and the ending ".0" is the
        // store's index.
        EXPECT_NE(conf.find("\ncert /etc/config/client.crt.0\nkey /etc/config/client.key.0\n"),
                  std::string::npos) << conf;
        EXPECT_EQ(conf.find("pkcs12"), std::string::npos) << conf;
    }, [](qv::zel::arena& a) { return lum::test::sslvpn::import_client_p12(a, pki, "p12-pw"); });
}

TEST_F(Peer, AUserNameAndPasswordReachTheServerFromAFileOfRootsOnly) {
    // The server asks for a user and checks it with a script of its own.
    std::filesystem::create_directories("/run/sim/peers/ovpn-server");
    // With via-file, OpenVPN passes the script a file with the user name on the first line and the
    // password on the second; exit status 0 accepts the client. The password holds a semicolon and
    // a blank, so it arrives whole only if nothing on the way splits it or cuts it off.
    lum::test::network::write_file("/run/sim/peers/ovpn-server/check",
                                   "#!/bin/sh\n{ read u; read p; } < \"$1\"\n"
                                   "[ \"$u\" = bob ] && [ \"$p\" = 'p;w rd' ]\n");
    ::chmod("/run/sim/peers/ovpn-server/check", 0755);
    // OpenVPN runs a user-defined script such as this check only from script-security 2 on.
    std::string conf = server_config("tun") +
                       "script-security 2\nauth-user-pass-verify /run/sim/peers/ovpn-server/check via-file\n";
    lum::test::network::write_file("/run/sim/peers/ovpn-server/server.conf", conf);
    // Started here and not by start_server, which would overwrite server.conf with one that lacks
    // the user check.
    peer server("ovpn-server", "wan",
                {"/bin/sh", "-c",
                 "exec /usr/sbin/openvpn --config /run/sim/peers/ovpn-server/server.conf"
                 " > /run/sim/peers/ovpn-server/log 2>&1"});
    ASSERT_TRUE(eventually([&] {
        return read_file(server.file("log")).find("Initialization Sequence Completed") != std::string::npos;
    }));
    // Planted by someone else before the VPN starts: never written through.
    sh("rm -f /tmp/ov-pass.txt; ln -s /tmp/planted /tmp/ov-pass.txt");
    with_client([&](qv::zel::service&, qv::zel::arena&, manager& m) {
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().user_auth = true;
            m.settings().user = "bob";
            m.settings().password = "p;w rd";
        }
        m.start();
        ASSERT_TRUE(eventually([&] { return state_of(m) == connected; }, connect_wait_ms))
            << read_file(server.file("log"));
        // The link pointed to a file that did not exist, so a write through it would have created
        // /tmp/planted.
        EXPECT_FALSE(lum::test::network::exists("/tmp/planted"));
        // This mask also covers the setuid, setgid and sticky bits, so none of them may be set
        // either.
        EXPECT_EQ(lum::test::network::mode_of(password_path) & 07777, 0700u);
        EXPECT_EQ(read_file(password_path), "bob\np;w rd\n");
        // The password is on no command line.
        EXPECT_EQ(read_file("/proc/" + std::to_string(qv::zel::check_process("/bin/openvpn")) + "/cmdline")
                      .find("p;w"),
                  std::string::npos);
    });
}

TEST_F(Peer, BridgedModeMakesTap0AndBridgesIt) {
    with_client([&](qv::zel::service& s, qv::zel::arena&, manager& m) {
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().layer = bridged_layer;
            m.settings().bridge_to_lan = true;
        }
        m.start();
        // Checked without a wait: tap0 has to exist by the time start() returns. No server runs in
        // this test, so no connection is awaited.
        EXPECT_TRUE(lum::test::network::exists("/sys/class/net/tap0"));
        auto members = s.lan_bridge_members();
        EXPECT_NE(std::find(members.begin(), members.end(), "tap0"), members.end());
        // The configuration may be written later than tap0 is made, hence the wait here.
        EXPECT_TRUE(eventually([] { return read_file(config_path).find("\ndev tap0\n") != std::string::npos; }));
        // Each save makes it again and keeps the bridge in step.
        sh("/usr/sbin/openvpn --rmtun --dev tap0 >/dev/null 2>&1");
        // Proves that tap0 is gone, so that finding it after finalise() means finalise() made it.
        ASSERT_FALSE(lum::test::network::exists("/sys/class/net/tap0"));
        m.finalise();
        EXPECT_TRUE(lum::test::network::exists("/sys/class/net/tap0"));
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().bridge_to_lan = false;
        }
        m.finalise();
        members = s.lan_bridge_members();
        // The layer is still bridged here; clearing bridge_to_lan alone must take tap0 out of the
        // LAN bridge.
        EXPECT_EQ(std::find(members.begin(), members.end(), "tap0"), members.end());
        // Routed: no tap0 is made.
        sh("/usr/sbin/openvpn --rmtun --dev tap0 >/dev/null 2>&1");
        {
            lum::os::mutex_guard g(m.mutex());
            m.settings().layer = routed_layer;
        }
        m.finalise();
        EXPECT_FALSE(lum::test::network::exists("/sys/class/net/tap0"));
    });
}

// What OpenVPN 2.6 does with the ciphers of the settings and with up and
// down scripts at its default script level (measured; the closing note
// gives the findings).
TEST_F(Peer, WhatOpenVpnMakesOfTheCiphersAndTheScripts) {
    auto server = start_server();
    std::string const base =
        "client\nremote 192.0.2.2 1194\nproto udp\ndev tun\nmanagement 127.0.0.1 4928\n"
        "ca " + std::string(pki) + "/ca.crt\ncert " + pki + "/client.crt\nkey " + pki + "/client.key\n"
        "ns-cert-type server\nkeepalive 30 120\n";
    // Runs OpenVPN directly, without the service, on the base configuration plus the extra lines,
    // and returns whether the awaited text showed up in its log.
    auto run = [&](std::string const& extra, std::string const& until) {
        lum::test::network::write_file("/tmp/measure.conf", base + extra);
        // The old log is removed in the foreground, before OpenVPN goes to the background.
        // Otherwise the wait could find its text in the log of the previous run.
        sh("rm -f /tmp/measure.log; /usr/sbin/openvpn --config /tmp/measure.conf --writepid /tmp/measure.pid"
           " > /tmp/measure.log 2>&1 &");
        bool const seen = eventually([&] { return read_file("/tmp/measure.log").find(until) != std::string::npos; });
        // The process may already have ended by itself, so kill's error is dropped. The short
        // sleep gives a running one time to exit before the next run needs the same management
        // port.
        sh("kill $(cat /tmp/measure.pid) 2>/dev/null; sleep 0.5");
        return seen;
    };
    // Without "script-security 2" the up script is refused and the
    // tunnel stops.
    EXPECT_TRUE(run("up /etc/ip-up\ndown /etc/ip-down\n", "Exiting due to fatal error"))
        << read_file("/tmp/measure.log");
    // Ties the exit to the script level and not to some other fatal error.
    EXPECT_NE(read_file("/tmp/measure.log").find("script-security"), std::string::npos);
    // DES-CBC is refused at the start; the others connect.
    EXPECT_TRUE(run("cipher DES-CBC\n", "Cipher DES-CBC not supported")) << read_file("/tmp/measure.log");
    // DES-EDE3-CBC, BF-CBC and AES-192-CBC are not in the server's data-ciphers, yet they connect:
    // both ends negotiate the data cipher, and the client's default list shares AES-256-GCM with
    // the server's.
    for (char const* c : {"DES-EDE3-CBC", "BF-CBC", "AES-128-CBC", "AES-192-CBC", "AES-256-CBC"})
        EXPECT_TRUE(run(std::string("cipher ") + c + "\n", "Initialization Sequence Completed"))
            << c << read_file("/tmp/measure.log");
}

}  // namespace
