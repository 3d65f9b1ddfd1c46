// The keepalive on the wire: the unit's raw GRE socket on eth1 (L =
// 192.0.2.1) against our GRE responder in "wan" (R = 192.0.2.2), decoded
// there by tshark, on a loop clock the test jumps.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "network/gre_support.h"
#include "network/manual_clock.h"
#include "network/support.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/arena.h"

namespace lum::test::gre {
namespace {

namespace G = qv::zel::Gre;
namespace ifc = qv::zel::interface;
using lum::test::captured_output;
using lum::test::eventually;
using lum::test::read_file;
using namespace lum::test::network;

// These files are the test's side channel to its two helpers in "wan": the responder gets
// control_path and peer_log as its arguments, and tshark's shell redirects its output into the
// other two. The tests poll them, so a fact counts as seen only once its line is in the file.
constexpr char const* control_path = "/tmp/gre-peer.ctl";
constexpr char const* peer_log = "/tmp/gre-peer.log";
constexpr char const* decoded = "/tmp/gre-tshark.out";
constexpr char const* tshark_err = "/tmp/gre-tshark.err";
constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";
// The address and mask agree with what SetUp puts on eth1, so the configured WAN and the tunnel's
// local endpoint name the same host.
constexpr char const* wan_static = "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=0.0.0.0;t=1500";

// One clock serves the whole suite. Its time moves when advance() jumps it, and its reads_ stands
// in for a count of the loop's cycles.
manual_clock loop_clock;
// What the peers and the loop do may take long on a loaded machine; the
// waits end as soon as it is done.
using lum::test::patience_ms;

// Reads the file afresh at each call, which lets callers poll a file that is still growing. A last
// line without its newline is returned too.
std::vector<std::string> lines_of(std::string const& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The responder's log lines that start with `what` ("rx ", "tx ").
std::vector<std::string> logged(char const* what) {
    // The cut at three characters fits "rx " and "tx ": "rx 4500" gives "4500". A longer prefix
    // would need another length here.
    std::vector<std::string> out;
    for (auto const& l : lines_of(peer_log))
        if (l.rfind(what, 0) == 0)
            out.push_back(l.substr(3));
    return out;
}

// Sends one command as a datagram and waits for the responder's log to name it. A failed ASSERT
// leaves only this helper, so the calling test goes on after the failure is recorded.
void tell_peer(char const* command) {
    int const fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    // The zeroed structure and the copy of at most size - 1 bytes keep the path terminated.
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, control_path, sizeof a.sun_path - 1);
    ::sendto(fd, command, std::strlen(command), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    // Without this wait the test could jump the clock before "silent" had reached the responder,
    // and one more reply would upset the counts.
    ASSERT_TRUE(eventually(
        [&] { return has(read_file(peer_log), std::string("control ") + command); }, patience_ms));
}

class GreExchange : public ::testing::Test {
protected:
    // The clock is set on the class, not on a manager, so it is in place before a test creates its
    // service. It is taken back after the last test so that later suites do not run on it.
    static void SetUpTestSuite() { G::GreManager::set_loop_clock(&loop_clock); }
    static void TearDownTestSuite() { G::GreManager::set_loop_clock(nullptr); }

    void SetUp() override {
        reset_ports();
        sh("ip addr add 192.0.2.1/24 dev eth1; ip -n wan addr flush dev wan0;"
           " ip -n wan addr add 192.0.2.2/24 dev wan0");
        // The route must work before the capture starts; this also keeps the echo packets out of
        // tshark's file, whose filter would let ICMP in.
        ASSERT_TRUE(eventually([] { return sh("ping -c1 -W1 192.0.2.2 >/dev/null") == 0; }));
        // The waits below look for a text in these files. One left from the previous test would
        // end them at once, before the new process is ready.
        std::remove(peer_log);
        std::remove(decoded);
        std::remove(tshark_err);
        // With occurrence=a a field lists the outer value and then the inner one, separated by a
        // comma, so a keepalive is one line with "48,24" as its length. The -l option flushes each
        // line for the polling tests, and exec makes tshark itself the child process instead of
        // the shell.
        tshark_ = std::make_unique<peer>(
            "gre-tshark", "wan",
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec /usr/bin/tshark -i wan0 -l -f 'ip proto 47 or icmp'"
                                     " -o ip.check_checksum:TRUE -T fields -E occurrence=a"
                                     " -E separator='|' -e ip.src -e ip.dst -e ip.len"
                                     " -e ip.checksum.status -e gre.proto -e icmp.type >" +
                                         std::string(decoded) + " 2>" + tshark_err});
        // The capture has to run before the responder and the unit can send, or the exact packet
        // counts of the tests would miss the first ones.
        ASSERT_TRUE(eventually([] { return has(read_file(tshark_err), "Capturing on"); }));
        responder_ = std::make_unique<peer>(
            "gre-responder", "wan",
            std::vector<std::string>{"/usr/bin/python3", responder_path(), peer_address,
                                     unit_address, control_path, peer_log});
        ASSERT_TRUE(eventually([] { return has(read_file(peer_log), "ready"); }, patience_ms));
    }
    void TearDown() override {
        // The responder ends first, while the capture still runs. The files stay until the next
        // SetUp.
        responder_.reset();
        tshark_.reset();
    }

    // Jumps the GRE loop's clock, waking the loop until `done` holds.  The
    // loop first runs two cycles: one resumed from a pause takes the time
    // afresh, and a jump before that would be lost.
    template <typename Done>
    static bool advance(qv::zel::service& s, long long ms, Done done) {
        // The baseline for the two cycles. If they do not come in time, advance() returns false
        // and the clock has not moved.
        long const before = loop_clock.reads_;
        if (!eventually([&] {
                s.get_arena().gre.loop().wake();
                return loop_clock.reads_ >= before + 2;
            }, patience_ms))
            return false;
        // One call is one jump: 10000 ms with an interval of 10 s makes one expiry, which is why
        // the tests step expiry by expiry instead of jumping 60 s.
        loop_clock.advance_ms(ms);
        return eventually([&] {
            s.get_arena().gre.loop().wake();
            return done();
        }, patience_ms);
    }

    // tshark's lines of GRE packets from `source` with `outer` total length.
    static std::vector<std::string> seen(char const* source, char const* outer_length) {
        std::vector<std::string> out;
        for (auto const& l : lines_of(decoded)) {
            std::vector<std::string> f;
            std::istringstream in(l);
            for (std::string x; std::getline(in, x, '|');)
                f.push_back(x);
            if (f.size() >= 3 && f[0].rfind(source, 0) == 0 && f[2] == outer_length)
                out.push_back(l);
        }
        return out;
    }

    // Needs a service without tunnels, as the new one is fetched as number 0. Interval and retry
    // are set before Reload, and the tests read the link state right after it. An interval of 0
    // means no keepalives of our own. The reference is good only while the service lives.
    static G::GreTunnel& add_tunnel(qv::zel::service& s, int interval, int retry) {
        auto& gre = s.get_arena().gre;
        EXPECT_EQ(0, gre.TunnelAdd("branch", true, unit_address, peer_address, "10.47.0.1", 30, ""));
        G::GreTunnel& t = *gre.Tunnel(0);
        t.KeepaliveMaxIdleSecond(interval);
        t.KeepaliveRetry(retry);
        gre.Reload();
        return t;
    }

    // Members are destroyed in reverse order, so the responder goes before the capture here as
    // well.
    std::unique_ptr<peer> tshark_, responder_;
};

TEST_F(GreExchange, KeepalivesEveryIntervalRepliesBringTheLinkUpSilenceTakesItDown) {
    with_service([](qv::zel::service& s) {
        spawner commands;
        captured_output out;
        G::GreTunnel& t = add_tunnel(s, 10, 3);
        auto& k = t.keepalive();
        auto const& st = k.statistics;
        EXPECT_FALSE(k.link.MonitorValue());
        EXPECT_TRUE(k.socket_open());
        // The first expiry sends the first keepalive; the link is still down until the reply to it
        // arrives.
        ASSERT_TRUE(advance(s, 10000, [&] { return st.sent.Count() == 1; }));
        ASSERT_TRUE(eventually([&] { return k.link.MonitorValue(); }, patience_ms))
            << "the reply brings it up";
        EXPECT_EQ(1u, st.replies.Count());
        EXPECT_EQ(ifc::UP, t.entry().state);
        tell_peer("silent");
        std::vector<bool> up_after;
        // The reply came at 10 s of loop time, so these expiries fall at 20, 30, 40, 50, 60 and 70
        // s. With retry 3 the link falls at the fifth, 60 s, and the sixth shows that it stays
        // down while keepalives go on.
        for (unsigned expiry = 1; expiry <= 6; ++expiry) {
            ASSERT_TRUE(advance(s, 10000, [&] { return st.sent.Count() == 1 + expiry; })) << expiry;
            up_after.push_back(k.link.MonitorValue());
        }
        EXPECT_EQ((std::vector<bool>{true, true, true, true, false, false}), up_after)
            << "down 50 s after the last packet";
        EXPECT_EQ(ifc::DOWN, t.entry().state);
        // A packet that is no reply also raises the link. It counts in packetsReceived, while
        // replies stays at the one from before the silence.
        tell_peer("data");
        ASSERT_TRUE(eventually([&] { return k.link.MonitorValue(); }, patience_ms)) << "up at once";
        EXPECT_EQ(1u, st.packetsReceived.Count());
        s.get_arena().gre.Stop();
        std::string const text = out.text();
        std::size_t n = 0;
        // The step of one past each hit keeps find() from returning the same place again. One
        // message is expected although the link was found silent at two expiries.
        for (std::size_t at = 0; (at = text.find("GRE branch: link is down\n", at)) != std::string::npos; ++at)
            ++n;
        EXPECT_EQ(1u, n) << text;
        EXPECT_TRUE(has(text, "GRE branch: interface is up\n"));
    });
    // On the wire: seven keepalives, each whole with good checksums; the
    // one reply; and no ICMP while the raw sockets were open.
    EXPECT_TRUE(eventually([] {
        // A keepalive is 20 bytes of IP, 4 of GRE and an inner packet of 20 + 4, so 48 outside and
        // 24 inside. Seven are the first one and the six of the silence. The wait is needed
        // because tshark writes its lines later than the packets pass.
        return seen(unit_address, "48,24").size() == 7 && seen(peer_address, "24").size() == 1;
    }, patience_ms));
    auto const keepalives = seen(unit_address, "48,24");
    ASSERT_EQ(7u, keepalives.size());
    // The inner addresses are the outer ones swapped: the peer only has to route the inner packet
    // to send it back. Its protocol type 0 marks the reply, and the empty last field says there
    // was no ICMP.
    for (auto const& l : keepalives)
        EXPECT_EQ("192.0.2.1,192.0.2.2|192.0.2.2,192.0.2.1|48,24|1,1|0x0800,0x0000|", l);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.2|192.0.2.1|24|1|0x0000|"},
              seen(peer_address, "24"));
    // The last field is the ICMP type, and 3 is destination unreachable. Echo packets, types 8 and
    // 0, would pass.
    for (auto const& l : lines_of(decoded))
        EXPECT_EQ(std::string::npos, l.substr(l.rfind('|')).find('3'))
            << "no ICMP protocol unreachable: " << l;
    EXPECT_EQ(7u, logged("rx ").size()) << "the responder got each keepalive";
}

TEST_F(GreExchange, WithoutKeepalivesTheLinkIsUpAtStartAndPeerKeepalivesAreStillReflected) {
    bytes theirs;
    with_service([&](qv::zel::service& s) {
        G::GreTunnel& t = add_tunnel(s, 0, 0);
        auto& k = t.keepalive();
        EXPECT_TRUE(k.link.MonitorValue());
        EXPECT_EQ(ifc::UP, t.entry().state);
        // Of the five reads awaited, advance() uses two before its jump. The others show the loop
        // running after it, so a keepalive due in those 30 s would have been counted below.
        long const step = loop_clock.reads_;
        EXPECT_TRUE(advance(s, 30000, [&] { return loop_clock.reads_ > step + 4; }));
        tell_peer("keepalive");
        ASSERT_TRUE(eventually([&] { return k.statistics.repliesSent.Count() == 1; }, patience_ms));
        EXPECT_EQ(1u, k.statistics.packetsReceived.Count());
        EXPECT_EQ(0u, k.statistics.sent.Count());
        // The reflected packet must be in the log before the service ends, as the comparison below
        // reads it from there.
        ASSERT_TRUE(eventually([] { return logged("rx ").size() == 1; }, patience_ms));
        s.get_arena().gre.Stop();
    });
    auto const sent = logged("tx ");
    ASSERT_EQ(1u, sent.size());
    // Its bytes 24 to 47; the kernel fills in a zero identification and
    // so the checksum (bytes 4-5 and 10-11), which tshark finds good.
    auto masked = [](std::string hex) { return hex.replace(8, 4, "....").replace(20, 4, "...."); };
    // 48 hex digits are 24 bytes, the outer IP and GRE headers; the rest is the inner packet the
    // unit has to send back. Byte 4 is digit 8 and byte 10 is digit 20, and the four dots keep the
    // length, so the second position still holds after the first replacement.
    EXPECT_EQ(masked(sent[0].substr(48)), masked(logged("rx ")[0]));
    EXPECT_TRUE(eventually([] { return seen(unit_address, "24").size() == 1; }, patience_ms));
    EXPECT_TRUE(seen(unit_address, "48,24").empty()) << "no keepalive of ours";
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1|192.0.2.2|24|1|0x0000|"},
              seen(unit_address, "24"));
}

// The packets the INPUT chain's policy dropped so far.
long dropped_by_input() {
    // The -x option prints the exact count, not a rounded one with K or M. From "Chain INPUT
    // (policy DROP 7 packets" the 12 characters of "policy DROP " are skipped and 7 is read. Under
    // another policy the result is -1.
    std::string const head = output("iptables -L INPUT -n -v -x | head -1");
    auto const at = head.find("policy DROP ");
    return at == std::string::npos ? -1 : std::stol(head.substr(at + 12));
}

// The peer's own keepalive reaches the unit only through the service
// access.  (Replies to the unit's keepalives pass either way: they belong
// to the connection its keepalives opened.)
TEST_F(GreExchange, ThePeersPacketsPassOnlyWhenTheServiceAccessGreIsOpenOnTheWan) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        with_service({wan_board}, [&](qv::zel::service& s) {
            auto& a = s.get_arena();
            // The record is set before read_config(), and the access flag before the firewall
            // starts, so both starts see the final values.
            a.config.get("iface-WAN")->set(wan_static);
            s.read_config();
            a.gre.access().set_wan_flag(0, open);
            a.firewall.start();
            auto& m = a.interface_registry;
            m.set_configuration(true);
            // The interface comes up through repeated checks, and its state is read under the
            // registry's mutex.
            ASSERT_TRUE(eventually([&] {
                m.check();
                lum::os::mutex_guard g(m.mutex());
                return m.find_interface(ifc::WAN_PORT)->state == ifc::UP;
            }));
            a.firewall.execute_firewall_rules();
            EXPECT_EQ(open, has(output("iptables-save -t filter"),
                               "-A extaccess -p gre -m mark --mark 0x501/0xff03 -j ACCEPT"));
            // Interval 0 matters here: a keepalive of the unit's own would open a connection, and
            // the peer's packets could then pass with the access closed.
            G::GreTunnel& t = add_tunnel(s, 0, 0);
            auto const& st = t.keepalive().statistics;
            // Taken just before the command, because the counter already holds earlier drops.
            long const dropped = dropped_by_input();
            tell_peer("keepalive");
            if (open) {
                EXPECT_TRUE(eventually([&] { return st.repliesSent.Count() == 1; }, patience_ms));
            } else {
                // The rise of the drop counter is awaited first. Zero counters checked at once
                // would prove nothing, since the packet might still be on its way.
                EXPECT_TRUE(eventually([&] { return dropped_by_input() > dropped; }, patience_ms));
                EXPECT_EQ(0u, st.packetsReceived.Count());
                EXPECT_EQ(0u, st.repliesSent.Count());
            }
            a.gre.Stop();
        });
    }
}

}  // namespace
}  // namespace lum::test::gre
