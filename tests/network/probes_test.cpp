// The ICMP and TCP probes against the kernel and listeners in "wan", on a
// loop whose clock the test moves, and the reply checks on crafted
// datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "lum/configs/agent.h"
#include "lum/platform/factory_model.h"
#include "network/manual_clock.h"
#include "network/support.h"
#include "qv/zel/ConnectionTester/connection_tester.h"
#include "qv/zel/ConnectionTester/icmp_poller.h"
#include "qv/zel/ConnectionTester/tcp_poller.h"
#include "qv/zel/factory_config.h"

namespace lum::test::network {
namespace {

namespace ct = qv::zel::ConnectionTester;

constexpr char const* unit = "192.0.2.1";
constexpr char const* peer = "192.0.2.2";

struct probes : ::testing::Test {
    // Runs once for the suite. An address left from an earlier run makes "ip addr add" fail, so
    // its error is discarded and the semicolon lets the rest go on. The ping holds the tests back
    // until the link really carries an echo, so that a slow link is not taken for a silent peer.
    static void SetUpTestSuite() {
        sh(std::string("ip addr add ") + unit + "/24 dev eth1 2>/dev/null; ip link set eth1 up;"
           " ip -n wan addr add " + peer + "/24 dev wan0 2>/dev/null; ip -n wan link set wan0 up");
        eventually([] { return sh(std::string("ping -c1 -W1 ") + peer + " >/dev/null") == 0; });
    }
    void SetUp() override {
        // Some tests append DROP rules to this chain. Flushing it here as well as in TearDown
        // keeps a rule left by an interrupted run from silencing the peer.
        in_peer("wan", "iptables -F INPUT");
        loop.start();
    }
    void TearDown() override {
        loop.stop();
        in_peer("wan", "iptables -F INPUT");
    }
    // Moves the loop's clock and waits until a whole cycle of the loop has
    // taken the step (two more readings: the one that sees it, and the next
    // cycle's, which comes after the clients had it).
    void advance(long long ms) {
        long const before = clock.reads_;
        clock.advance_ms(ms);
        eventually([&] {
            // The loop reads the clock once a cycle, after its wait, so every try wakes it;
            // otherwise the two readings would come at the pace of its waits.
            loop.wake();
            return clock.reads_ >= before + 2;
        });
    }
    // The loop is built with a reference to the clock, so the clock must be declared first: it is
    // then constructed before the loop and destroyed after it.
    manual_clock clock;
    lum::async::core loop{100, clock};
};

TEST_F(probes, AnEchoAnsweredByWan) {
    ct::ICMPPoller p(0x4242, peer);
    p.Start(loop);
    EXPECT_FALSE(p.HasNewReply());
    p.SendData();
    // HasNewReply clears the report as it returns it. The call that ends this wait uses up the one
    // report, so the next call must give false.
    EXPECT_TRUE(eventually([&] { return p.HasNewReply(); }));
    EXPECT_FALSE(p.HasNewReply()) << "reported once";
    EXPECT_EQ(1u, p.Stats().Count(ct::probes_sent));
    EXPECT_EQ(1u, p.Stats().Count(ct::replies_received));
    EXPECT_EQ(0u, p.Stats().Count(ct::poll_errors));
    EXPECT_EQ("ICMP to 192.0.2.2", p.Identity());
    EXPECT_EQ("ICMP to 192.0.2.x (invalid)", ct::ICMPPoller(1, "192.0.2.x").Identity());
    EXPECT_EQ("ICMP to 0.0.0.0 (invalid)", ct::ICMPPoller(1, "0.0.0.0").Identity());
    // The loop belongs to the fixture and outlives p, so p is taken off it before it goes out of
    // scope.
    p.Stop(loop);
}

// The echo requests that reach wan0, as "identifier sequence" lines,
// seen by a packet socket before the namespace's firewall drops them.
class sniffer {
public:
    sniffer() {
        // The script appends, so lines from an earlier sniffer would be counted with the new ones
        // if the file stayed.
        std::remove(path);
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete on disk before it is started. SOCK_DGRAM strips the link header, so d[0] is the
        // first IP byte: 0x45 gives h = 5 * 4 = 20, the ICMP type is d[20], and identifier and
        // sequence are the four bytes from d[24].
        std::ofstream("/tmp/sniff.py") <<
            "import socket, struct, sys\n"
            "s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))\n"
            "s.bind(('wan0', 0))\n"
            "open('/tmp/sniff.ready', 'w').close()\n"
            "while True:\n"
            "    d = s.recv(2048)\n"
            "    h = (d[0] & 15) * 4\n"
            "    if d[9] == 1 and d[h] == 8:\n"
            "        i, q = struct.unpack('!HH', d[h + 4:h + 8])\n"
            "        with open(sys.argv[1], 'a') as f: f.write('%d %d\\n' % (i, q))\n";
        // A ready file from an earlier run would end the wait below too soon. The script creates
        // it after binding its socket, so a request sent once the constructor has returned is
        // seen.
        std::remove("/tmp/sniff.ready");
        // The shell stores the process id of the background command for the destructor. Python
        // runs as a child in its own pid namespace, and --kill-child makes it end together with
        // the unshare process that the destructor kills.
        sh(std::string("ip netns exec wan unshare -fp --kill-child /usr/bin/python3 /tmp/sniff.py ") +
           path + " >/dev/null 2>&1 & echo $! > /tmp/sniff.pid");
        eventually([] { return exists("/tmp/sniff.ready"); });
    }
    ~sniffer() { sh("kill $(cat /tmp/sniff.pid)"); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(path));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    static constexpr char const* path = "/tmp/sniffed";
};

TEST_F(probes, SilenceGivesFiveRequestsASecondApartWithOneSequence) {
    // The kernel in "wan" would otherwise answer the first request and there would be no repeats
    // to see.
    in_peer("wan", "iptables -A INPUT -p icmp -j DROP");
    sniffer seen;
    ct::ICMPPoller p(0x1234, peer);
    p.Start(loop);
    p.SendData();
    // The first request leaves without any step of the clock, so this waits in real time for the
    // sniffer to record it.
    ASSERT_TRUE(eventually([&] { return seen.lines().size() == 1; }));
    // A step of zero still waits for two readings, so the loop has gone through a cycle at the
    // present time before the exact steps of 999 ms and 1 ms are measured.
    advance(0);
    // For n = 2 the clock goes 999 ms on and the file must still hold one line; one more
    // millisecond brings the second. The same pair of steps is made up to the fifth request.
    for (std::size_t n = 2; n <= 5; ++n) {
        advance(999);
        EXPECT_EQ(n - 1, seen.lines().size()) << "not before a second";
        advance(1);
        EXPECT_TRUE(eventually([&] { return seen.lines().size() == n; })) << n;
    }
    advance(5000);
    // That nothing more arrives cannot be waited for as an event. This real pause gives a sixth
    // request time to reach the sniffer's file before the lines are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 4660 is 0x1234 in decimal. All five lines carry sequence 1, because the sequence goes on
    // with SendData and not with a repeated request; the statistics likewise count one probe.
    EXPECT_EQ(std::vector<std::string>(5, "4660 1"), seen.lines());
    EXPECT_FALSE(p.HasNewReply());
    EXPECT_EQ(1u, p.Stats().Count(ct::probes_sent)) << "one probe";
    // The next probe has the next sequence.
    p.SendData();
    EXPECT_TRUE(eventually([&] { return seen.lines().size() == 6; }));
    EXPECT_EQ("4660 2", seen.lines().back());
    p.Stop(loop);
}

TEST_F(probes, AReplyFromAThirdAddressIsIgnored) {
    // A python3 raw socket in "wan" answers for the peer with another
    // source address, as a spoofer would.
    in_peer("wan", "iptables -A INPUT -p icmp -j DROP");
    sh("ip -n wan addr add 192.0.2.3/24 dev wan0 2>/dev/null");
    ct::ICMPPoller p(0x2222, peer);
    p.Start(loop);
    p.SendData();
    // The script packs the message with a zero checksum, computes the checksum over that, and
    // packs it again with the result. Identifier 0x2222 and sequence 1 match the poller's first
    // probe, and bind() chooses the source address from the argument. The DROP rule is on INPUT,
    // so it stops the kernel's own answer but not this outgoing one.
    std::ofstream("/tmp/spoof.py") <<
        "import socket, struct, sys\n"
        "def cs(b):\n"
        "    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))\n"
        "    while s >> 16: s = (s & 0xffff) + (s >> 16)\n"
        "    return ~s & 0xffff\n"
        "m = struct.pack('!BBHHH', 0, 0, 0, 0x2222, 1)\n"
        "m = struct.pack('!BBHHH', 0, 0, cs(m), 0x2222, 1)\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)\n"
        "s.bind((sys.argv[1], 0))\n"
        "s.sendto(m, ('192.0.2.1', 0))\n";
    ASSERT_EQ(0, sh("ip netns exec wan unshare -fp --kill-child /usr/bin/python3 /tmp/spoof.py 192.0.2.3"));
    // The script has ended with the datagram sent, but the loop reads it on another thread. The
    // pause gives it time to arrive, so that the missing report means it was ignored and not
    // merely late.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(p.HasNewReply());
    // The same bytes from the peer's address are accepted, which shows that the source address
    // alone made the difference.
    ASSERT_EQ(0, sh("ip netns exec wan unshare -fp --kill-child /usr/bin/python3 /tmp/spoof.py 192.0.2.2"));
    EXPECT_TRUE(eventually([&] { return p.HasNewReply(); })) << "the same from the peer counts";
    p.Stop(loop);
}

TEST_F(probes, TcpOutcomes) {
    sh("ip netns exec wan unshare -fp --kill-child /usr/bin/socat TCP-LISTEN:7100,fork,reuseaddr "
       "EXEC:/bin/true >/dev/null 2>&1 & echo $! > /tmp/socat.pid");
    // Without this wait the first row could find port 7100 still closed. A refusal also counts as
    // a reply, so the row would pass without having tested an open port.
    ASSERT_TRUE(eventually([] { return sh("ip netns exec wan ss -ltn | grep -q :7100") == 0; }));
    in_peer("wan", "iptables -A INPUT -p tcp --dport 7200 -j DROP");
    struct row {
        char const* target;
        bool replied;
        char const* identity;
    } const rows[] = {
        {"192.0.2.2:7100", true, "TCP to 192.0.2.2:7100"},
        {"192.0.2.2:7101", true, "TCP to 192.0.2.2:7101"},   // refused: the host answered
        {"192.0.2.2", false, "TCP to 192.0.2.2 (invalid)"},
        {"192.0.2.2:0", false, "TCP to 192.0.2.2:0 (invalid)"},
    };
    for (auto const& r : rows) {
        // A new poller for every row starts its statistics at zero, so the counts below are those
        // of one SendData.
        ct::TCPPoller p(r.target);
        p.Start(loop);
        EXPECT_EQ(r.identity, p.Identity());
        p.SendData();
        bool replied = false;
        EXPECT_TRUE(eventually([&] {
            // HasNewReply gives a report once, so the result is gathered over all tries; a later
            // try that returns false must not wipe out an earlier true. The wait ends when no
            // attempt is open.
            replied = replied || p.HasNewReply();
            return p.attempts() == 0;
        })) << r.target;
        EXPECT_EQ(r.replied, replied) << r.target;
        // An invalid target is counted as a probe sent as well, though it gets no reply.
        EXPECT_EQ(1u, p.Stats().Count(ct::probes_sent));
        EXPECT_EQ(r.replied ? 1u : 0u, p.Stats().Count(ct::replies_received));
        p.Stop(loop);
    }
    // A dropped SYN: nothing until 60 s have passed on the loop's clock.
    ct::TCPPoller p("192.0.2.2:7200");
    p.Start(loop);
    p.SendData();
    // The attempt was started with the loop parked: the loop takes the
    // time afresh when it resumes, so the clock moves only after that.
    advance(0);
    // (The loop takes a step of its clock beyond 40 s for a jump.)
    for (int i = 0; i < 5; ++i)
        advance(10000);
    // Five steps of 10 s and this one make 59 s: the attempt must still be open and unanswered.
    // The next 1000 ms reach 60 s, where it is dropped without a reply being reported.
    advance(9000);
    EXPECT_FALSE(p.HasNewReply());
    EXPECT_EQ(1u, p.attempts());
    advance(1000);
    EXPECT_TRUE(eventually([&] { return !p.HasNewReply() && p.attempts() == 0; }));
    EXPECT_EQ(0u, p.Stats().Count(ct::replies_received));
    p.Stop(loop);
    sh("kill $(cat /tmp/socat.pid)");
}

// One-off tests through the tester's own probes: what it reports for
// peers in "wan" that answer and for peers whose firewall drops the probe.
TEST_F(probes, OneOffTestsReportTheirOutcome) {
    sh("ip netns exec wan unshare -fp --kill-child /usr/bin/socat TCP-LISTEN:7100,fork,reuseaddr "
       "EXEC:/bin/true >/dev/null 2>&1 & echo $! > /tmp/socat.pid");
    ASSERT_TRUE(eventually([] { return sh("ip netns exec wan ss -ltn | grep -q :7100") == 0; }));
    lum::configs::agent agent{"/tmp/one-off-test/zel", 3, 5000, true, false, true};
    qv::zel::FactoryConfig::Parser factory;
    bool debug = false;
    // The tester gets the fixture's loop through a callable and the fixture's clock by reference,
    // so its time-outs run on the time the test moves by hand.
    ct::ConnectionTester tester({agent, factory, [this]() -> lum::async::core& { return loop; }, clock},
                                debug, "T", "t-poll", nullptr, 1);
    constexpr unsigned timeout_s = 10;
    struct row {
        ct::Protocol protocol;
        char const* target;
        char const* drop;   // the rule in "wan" that silences the peer
        int outcome;
    } const rows[] = {
        {ct::icmp, peer, nullptr, ct::test_success},
        {ct::icmp, peer, "-p icmp", ct::test_failed},
        {ct::tcp, "192.0.2.2:7100", nullptr, ct::test_success},
        {ct::tcp, "192.0.2.2:7101", nullptr, ct::test_success},   // refused: the host answered
        {ct::tcp, "192.0.2.2:7200", "-p tcp --dport 7200", ct::test_failed},
    };
    for (auto const& r : rows) {
        // Clears the rule of the row before, which would otherwise silence this row's peer too.
        in_peer("wan", "iptables -F INPUT");
        if (r.drop)
            in_peer("wan", std::string("iptables -A INPUT ") + r.drop + " -j DROP");
        int const id = tester.StartTest(r.protocol, r.target, timeout_s);
        int status = ct::test_in_progress;
        if (r.outcome == ct::test_success) {
            // The status is kept in the lambda because the outcome is given once: asking again
            // after the wait would no longer return it.
            eventually([&] { return (status = tester.StatusTest(id)) != ct::test_in_progress; });
        } else {
            // With a time-out of 10 s this step is 9000 ms, after which the test must still be in
            // progress. The next 1000 ms complete the time-out.
            advance((timeout_s - 1) * 1000);
            EXPECT_EQ(ct::test_in_progress, tester.StatusTest(id)) << r.target << ": not before its time-out";
            advance(1000);
            status = tester.StatusTest(id);
        }
        EXPECT_EQ(r.outcome, status) << r.target << (r.drop ? " dropped" : "");
        // A finished test is forgotten once its outcome has been fetched, so asking again gives
        // test_failed even for the rows that succeeded.
        EXPECT_EQ(ct::test_failed, tester.StatusTest(id)) << r.target << ": reported once";
        EXPECT_EQ(0u, tester.one_off_tests()) << r.target;
    }
    sh("kill $(cat /tmp/socat.pid)");
}

// An IPv4 echo reply from `source` as the kernel hands it to a raw socket.
std::vector<unsigned char> reply(char const* source, unsigned short id, unsigned short seq) {
    // A header of 20 bytes without options: 0x45 is version 4 with five 32-bit words, and the
    // total length is 28, which is 20 plus the 8 bytes of ICMP. The high length byte stays zero.
    std::vector<unsigned char> d(20, 0);
    d[0] = 0x45;
    d[3] = 28;
    d[8] = 64;
    d[9] = 1;
    in_addr s{}, t{};
    inet_pton(AF_INET, source, &s);
    inet_pton(AF_INET, unit, &t);
    std::memcpy(&d[12], &s, 4);
    std::memcpy(&d[16], &t, 4);
    // The checksum is taken while its own two bytes are still zero, then stored with the high byte
    // first.
    unsigned short c = ct::internet_checksum(d.data(), 20);
    d[10] = static_cast<unsigned char>(c >> 8);
    d[11] = static_cast<unsigned char>(c);
    auto m = ct::echo_request(id, seq);
    m[0] = 0;
    // The request's checksum covered type 8. With the type now 0 the field must be cleared before
    // summing again, or the old value would enter the new sum.
    m[2] = m[3] = 0;
    c = ct::internet_checksum(m.data(), 8);
    m[2] = static_cast<unsigned char>(c >> 8);
    m[3] = static_cast<unsigned char>(c);
    d.insert(d.end(), m.begin(), m.end());
    return d;
}

TEST(ReplyCheck, WhatCountsAsAReply) {
    struct row {
        char const* what;
        // Two changes repair the ICMP checksum so that it is not what fails. The untouched reply
        // sums to 0x0008 and carries 0xfff7. Identifier 0x0107 makes the sum 0x0108 and the
        // checksum 0xfef7, which is d[22] ^= 1; type 8 makes it 0x0808 and 0xf7f7, which is d[22]
        // -= 8.
        std::function<void(std::vector<unsigned char>&)> change;
        bool accepted;
    } const rows[] = {
        {"an echo reply from the destination", [](auto&) {}, true},
        {"another identifier", [](auto& d) { d[24] ^= 1; d[22] ^= 1; }, false},
        {"an echo request", [](auto& d) { d[20] = 8; d[22] -= 8; }, false},
        {"a bad ICMP checksum", [](auto& d) { d[23] ^= 1; }, false},
        {"a bad IP checksum", [](auto& d) { d[11] ^= 1; }, false},
        {"IP version 6", [](auto& d) { d[0] = 0x65; }, false},
        {"too short a header", [](auto& d) { d[0] = 0x44; }, false},
        {"a total length not the datagram's", [](auto& d) { d.push_back(0); }, false},
        {"not ICMP", [](auto& d) { d[9] = 17; }, false},
        {"no room for the ICMP header", [](auto& d) { d.resize(24); d[3] = 24; }, false},
        {"from a third address", [](auto& d) { d = reply("192.0.2.3", 7, 1); }, false},
    };
    for (auto const& r : rows) {
        ct::ICMPPoller p(7, peer);
        p.SendData();   // no loop: the destination only
        auto d = reply(peer, 7, 1);
        r.change(d);
        EXPECT_EQ(r.accepted, p.reply_check(d.data(), d.size())) << r.what;
        EXPECT_EQ(r.accepted, p.HasNewReply()) << r.what;
    }
}

TEST(ReplyCheck, AnOlderSequenceUpdatesTheTimeOnlyAndThePreviousDestinationCounts) {
    ct::ICMPPoller p(7, peer);
    p.SendData();
    // Sequence 5 is accepted although this new poller has sent a single probe: the sequence need
    // not be one that was sent.
    auto const newer = reply(peer, 7, 5);
    EXPECT_TRUE(p.reply_check(newer.data(), newer.size()));
    EXPECT_EQ(1u, p.Stats().Count(ct::replies_received));
    // Takes the report of the newer reply, which has already been counted.
    p.HasNewReply();
    auto const older = reply(peer, 7, 4);
    EXPECT_TRUE(p.reply_check(older.data(), older.size()));
    EXPECT_EQ(1u, p.Stats().Count(ct::replies_received)) << "not counted";
    // 5 + 0x8000 is 0x8005. The distance from 5 is exactly 0x8000, which is -32768 as a signed
    // 16-bit number, so it ranks as older and the count stays at 1.
    auto const wrapped = reply(peer, 7, static_cast<unsigned short>(5 + 0x8000));
    EXPECT_TRUE(p.reply_check(wrapped.data(), wrapped.size()));
    EXPECT_EQ(1u, p.Stats().Count(ct::replies_received)) << "half the space ahead is behind";
}

TEST(EchoRequest, BytesAndChecksum) {
    // That sum is 0x1a35; its complement 0xe5ca stands in bytes 2 and 3, high byte first.
    auto const m = ct::echo_request(0x1234, 0x0001);
    // Checked with the RFC 1071 sum by hand: 0x0800 + 0x1234 + 0x0001.
    EXPECT_EQ((std::vector<unsigned char>{8, 0, 0xe5, 0xca, 0x12, 0x34, 0, 1}), m);
}

TEST(IcmpIdentifiers, DrawnFromTheFactoryMacAndFromZeroWhenItCannotBeRead) {
    qv::zel::FactoryConfig::Parser factory;
    unsigned char mac[6] = {};
    ASSERT_TRUE(factory.ReadMacAddress(0, mac));
    unsigned short state[3] = {};
    // Each of the three words takes two bytes that lie three apart: word 0 is mac[0] << 8 |
    // mac[3], word 1 uses bytes 1 and 4, word 2 bytes 2 and 5.
    for (int i = 0; i < 6; ++i)
        state[i % 3] = static_cast<unsigned short>((state[i % 3] << 8) | mac[i]);
    unsigned short zero[3] = {};
    ct::reset_icmp_identifiers();
    {
        captured_output out;
        // nrand48 moves the state on in place, so every pass yields the next expected value; the
        // cast keeps its low 16 bits.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(static_cast<unsigned short>(nrand48(state)), ct::next_icmp_identifier(factory));
        EXPECT_EQ("", out.text());
    }
    lum::platform::factory_model::fail_open(true);
    // The generator keeps its state between calls, so without a reset it would go on from the seed
    // already read and not meet the failure.
    ct::reset_icmp_identifiers();
    captured_output out;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<unsigned short>(nrand48(zero)), ct::next_icmp_identifier(factory));
    std::string const text = out.text();
    std::string const line = "ConnectionTester: unable to generate a random ICMP identifier\n";
    EXPECT_TRUE(has(text, line)) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "printed once";
    // The failure and the generator are shared by the whole process; both are put back so that
    // later tests seed from the MAC address again.
    lum::platform::factory_model::clear_failures();
    ct::reset_icmp_identifiers();
}

TEST(IcmpIdentifiers, TwoThreadsDrawTheOneSequenceBetweenThem) {
    qv::zel::FactoryConfig::Parser factory;
    ct::reset_icmp_identifiers();
    std::vector<unsigned short> a, b;
    std::thread t([&] { for (int i = 0; i < 2000; ++i) a.push_back(ct::next_icmp_identifier(factory)); });
    for (int i = 0; i < 2000; ++i)
        b.push_back(ct::next_icmp_identifier(factory));
    // Vector a belongs to the thread until this join; it may be read only afterwards.
    t.join();
    // The sequence drawn by both together is the single-threaded one.
    std::vector<unsigned short> all = a;
    // How the two threads interleave is unknown, so both sides are sorted and compared as
    // collections of 4000 values. A value drawn twice or lost between the threads would make them
    // differ.
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    ct::reset_icmp_identifiers();
    std::vector<unsigned short> one;
    for (int i = 0; i < 4000; ++i)
        one.push_back(ct::next_icmp_identifier(factory));
    std::sort(one.begin(), one.end());
    EXPECT_EQ(one, all);
}

TEST(NewPoller, ByProtocol) {
    qv::zel::FactoryConfig::Parser factory;
    lum::async::core loop{-1};
    bool asked = false;
    // The getter notes that it was called, which shows whether NewPoller asked for a loop at all.
    auto get = [&]() -> lum::async::core& { asked = true; return loop; };
    std::unique_ptr<ct::PollerIf> d(ct::NewPoller(ct::disabled, factory, get, "x"));
    EXPECT_EQ(ct::disabled, d->GetProtocol());
    EXPECT_EQ("disabled", d->Identity());
    EXPECT_EQ("x", d->RemoteAddress());
    EXPECT_FALSE(asked) << "a disabled poller takes no loop";
    // A value outside the known protocols falls back to the disabled poller, and no loop is asked
    // for.
    std::unique_ptr<ct::PollerIf> bad(ct::NewPoller(static_cast<ct::Protocol>(3), factory, get, "y"));
    EXPECT_EQ(ct::disabled, bad->GetProtocol());
    EXPECT_FALSE(asked);
    ct::PollerIf* t = ct::NewPoller(ct::tcp, factory, get, "192.0.2.2:22");
    EXPECT_TRUE(asked);
    EXPECT_EQ(ct::tcp, t->GetProtocol());
    // The TCP poller was given the loop when it was made, so it is stopped on that loop before it
    // is deleted.
    t->Stop(loop);
    delete t;
    ct::PollerStatistics s;
    s.Increment(ct::poll_errors);
    EXPECT_EQ("1", s.ReportStr(ct::poll_errors, true));
    EXPECT_EQ("Unknown stats type", s.ReportStr(static_cast<ct::PollerStatisticType>(3), false));
}

}  // namespace
}  // namespace lum::test::network
