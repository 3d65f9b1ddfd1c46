// The generated tunnel files against the real clients and servers:
// xl2tpd with our l2tpd.conf reaches an xl2tpd LNS, and pptp with our
// options file reaches pptpd, both servers in the namespace "wan" (the
// far end of eth1).  This kernel has no PPP, so each link ends at pppd;
// the control connections are what the servers log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "network/support.h"
#include "qv/zel/pptp_l2tp/files.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using namespace qv::zel::pptp_l2tp;
using lum::test::eventually;
using lum::test::read_file;
using lum::test::network::peer;
using lum::test::network::program;
using lum::test::network::sh;

// The same address is written out in SetUp, in the LNS configuration and in the log line awaited
// below; change them together.
constexpr char const* server = "10.99.0.1";

struct Peers : ::testing::Test {
    lum::configs::agent agent{"/tmp/peers-store/zel", 3, 5000, true, false, true};
    // Built from agent, so it must stay declared after it.
    tunnel_config t{agent, 0};
    void SetUp() override {
        // Ports are reset before the addresses are added as well as afterwards, so a test does not
        // depend on how the previous one ended.
        lum::test::network::reset_ports();
        sh("ip addr add 10.99.0.2/24 dev eth1");
        lum::test::network::in_peer("wan", "ip addr add 10.99.0.1/24 dev wan0");
        ::mkdir("/tmp/config", 0755);
        t.name = "t1";
        t.host = server;
        t.user = "bob";
        t.password = "pw";
    }
    void TearDown() override { lum::test::network::reset_ports(); }
};

TEST_F(Peers, Xl2tpdWithTheGeneratedConfigurationReachesTheLns) {
    std::filesystem::create_directories("/run/sim/peers/lns");
    lum::test::network::write_file("/run/sim/peers/lns/xl2tpd.conf",
                                   "[global]\nlisten-addr = 10.99.0.1\n"
                                   "[lns default]\nip range = 10.98.0.10-10.98.0.20\n"
                                   "local ip = 10.98.0.1\nrequire authentication = no\n");
    // exec replaces the shell with xl2tpd, so the process the peer started is the server itself
    // and not a shell waiting for it.
    peer lns("lns", "wan", {"/bin/sh", "-c",
                            "exec /usr/sbin/xl2tpd -D -c /run/sim/peers/lns/xl2tpd.conf"
                            " -p /run/sim/peers/lns/pid -C /run/sim/peers/lns/control"
                            " > /run/sim/peers/lns/log 2>&1"});
    // The client starts only once the server listens; a fatal check, as nothing after it could
    // succeed.
    ASSERT_TRUE(eventually([&] { return read_file(lns.file("log")).find("Listening on IP address 10.99.0.1") != std::string::npos; }));

    // Set before the path and the text are generated, since both are made from t.
    t.type = L2TP;
    ASSERT_TRUE(write_private_file(options_path(t, 0).c_str(), options_text(t, 20)));
    lum::tcpip::address none;
    // The 0 here and the 0 in options_path must agree: the section made for tunnel 0 names the
    // options file written just above, which the last check looks for as l2tp.0.
    ASSERT_TRUE(write_private_file(l2tpd_conf_path, l2tpd_conf_text(none, {{0, server}})));
    ::mkdir("/var/run/xl2tpd", 0755);
    // Its pid and control files are separate from the server's, as both ends run the same program.
    program client({"/usr/sbin/xl2tpd", "-D", "-c", l2tpd_conf_path, "-p", "/tmp/xl2tpd.pid", "-C",
                    "/tmp/xl2tpd.control"},
                   "/tmp/xl2tpd-client.log");
    // Success is read from the server's log, which names the client by the address SetUp gave
    // eth1.
    EXPECT_TRUE(eventually([&] {
        return read_file(lns.file("log")).find("Connection established to 10.99.0.2") !=
               std::string::npos;
    })) << read_file(lns.file("log")) << read_file("/tmp/xl2tpd-client.log");
    // The client took the section's options file for its pppd.
    EXPECT_TRUE(eventually([] {
        return read_file("/tmp/xl2tpd-client.log").find("\"/tmp/config/l2tp.0\"") != std::string::npos;
    })) << read_file("/tmp/xl2tpd-client.log");
}

TEST_F(Peers, PptpWithTheGeneratedOptionsReachesPptpd) {
    // pptpd logs through syslog: a receiver on the device's /dev/log.
    program syslog({"/usr/bin/socat", "-u", "UNIX-RECV:/dev/log,unlink-early",
                    "OPEN:/tmp/peers-syslog,creat,append"},
                   "/tmp/socat.log");
    // The receiver must exist before pptpd starts, or the start message awaited below could be
    // lost.
    ASSERT_TRUE(eventually([] { return lum::test::network::exists("/dev/log"); }));
    std::filesystem::create_directories("/run/sim/peers/pptpd");
    lum::test::network::write_file("/run/sim/peers/pptpd/pptpd.conf",
                                   "localip 10.97.0.1\nremoteip 10.97.0.10-20\n");
    peer pptpd("pptpd", "wan", {"/usr/sbin/pptpd", "-f", "-c", "/run/sim/peers/pptpd/pptpd.conf",
                                "-l", server, "-p", "/run/sim/peers/pptpd/pid"});
    // Waits until pptpd has its manager process running, so that the client does not call too
    // early.
    ASSERT_TRUE(eventually([] {
        return read_file("/tmp/peers-syslog").find("MGR: Manager process started") != std::string::npos;
    }));
    t.windows_server = true;
    ASSERT_TRUE(write_private_file(options_path(t, 0).c_str(), options_text(t, 20)));
    // pptp takes the server first; the words after it are options for pppd, here the generated
    // file.
    program client({"/usr/sbin/pptp", server, "file", options_path(t, 0)}, "/tmp/pptp-client.log");
    EXPECT_TRUE(eventually([] {
        return read_file("/tmp/peers-syslog").find("CTRL: Client 10.99.0.2 control connection started") !=
               std::string::npos;
    })) << read_file("/tmp/peers-syslog");
}

}  // namespace
