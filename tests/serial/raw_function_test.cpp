// The raw TCP/UDP function end to end on the device's serial lines
// (/etc/rc.serial-lines: /dev/ttyAM0 for S0, /dev/ttyS1 for S1, /dev/ttyS0
// for S2, their far ends in /dev/sim), built as the serial service builds
// it: the controller with its ports, function 1 initialised, the records
// read, the loop started.  Peers are socat and sockets of the test; the
// loop's clock moves when the test moves it (retry periods, the 10-s
// rule, the framer's silence).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <termios.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "controller_fixture.h"
#include "far_end.h"
#include "lum/serial/connection_client.h"
#include "lum/serial/controller.h"
#include "lum/serial/raw/net_pipe.h"
#include "support/ports.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

char const* const names[] = {"S0", "S1", "S2"};
char const* const devices[] = {"/dev/ttyAM0", "/dev/ttyS1", "/dev/ttyS0"};
char const* const far_ends[] = {"/dev/sim/ttyAM0", "/dev/sim/ttyS1", "/dev/sim/ttyS0"};

bool rts(int port) { return lum::platform::tty::sim::get_outputs(devices[port]).rts; }
bool dtr(int port) { return lum::platform::tty::sim::get_outputs(devices[port]).dtr; }

class RawFunctionTest : public testing::Test, public controller_rig {
protected:
    static void SetUpTestSuite() {
        if (::access(far_ends[0], F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        for (int i = 0; i < 3; ++i)
            c->add_port(names[i], devices[i]);
        for (char const* n : names)
            c->initialise_function(n, function_raw);
        for (int i = 0; i < 3; ++i)
            ends.push_back(std::make_unique<far_end>(far_ends[i]));
    }
    void TearDown() override { tear_down(); }
    // Port `port` runs the raw function with this network record.
    void raw(int port, std::string const& net, std::string const& serial = "e=1") {
        store.set(std::string("ss-port-config-") + names[port], "f=1");
        store.set(std::string("serser-raw-net-") + names[port], net);
        store.set(std::string("async-port-") + names[port], serial);
    }
    void start() { start_controller(); }
    // Moves the clock in steps the loop's timers each see.
    void advance(std::uint64_t ms, std::uint64_t step = 1000) {
        while (ms > 0) {
            std::uint64_t const now = std::min(ms, step);
            clock.advance(now);
            hand.settle();
            ms -= now;
        }
    }
    raw::net_pipe& pipe(int port) {
        return *static_cast<raw::net_pipe*>(c->get_network_handler(port, 1));
    }
    std::size_t pending(int port) {
        return hand.run([&] { return pipe(port).pending(); });
    }
    bool port_open(int port) { return c->get_serial_stub(port)->settings().running; }

    std::vector<std::unique_ptr<far_end>> ends;
};

TEST_F(RawFunctionTest, ListeningThePortIsOpenOnlyWhileAClientIsConnected) {
    raw(0, "s=1;d=1");
    start();
    EXPECT_FALSE(port_open(0));
    EXPECT_FALSE(rts(0));
    EXPECT_FALSE(dtr(0));
    ASSERT_TRUE(ss_lists("-ltn", 5001));
    {
        peer_process client({"socat", "-", "TCP:127.0.0.1:5001"});
        ASSERT_TRUE(lum::test::eventually([&] { return rts(0) && dtr(0); }));
        client.send("hello");
        EXPECT_EQ(ends[0]->receive(5), "hello");
        ends[0]->send("world");
        EXPECT_EQ(client.receive(5), "world");
        client.close_input();   // socat closes the connection
        EXPECT_TRUE(client.ended());
    }
    EXPECT_TRUE(lum::test::eventually([&] { return !rts(0) && !dtr(0) && !port_open(0); }));
    // and again for the next client
    peer_process again({"socat", "-", "TCP:127.0.0.1:5001"});
    again.send("second");
    EXPECT_EQ(ends[0]->receive(6), "second");
}

TEST_F(RawFunctionTest, ConnectingOutRetriesEveryPeriod) {
    unsigned short const port = lum::test::free_port();
    raw(0, "s=1;d=0;c=127.0.0.1;f=" + std::to_string(port) + ";t=10");
    start();   // nobody listens: the first attempt fails
    auto listener = std::make_unique<peer_process>(
        std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr", "-"});
    ASSERT_TRUE(lum::test::eventually([&] { return ss_lists("-ltn", port); }));
    advance(9999);
    EXPECT_FALSE(port_open(0));
    advance(1);
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0) && rts(0); }));
    ends[0]->send("up");
    EXPECT_EQ(listener->receive(2), "up");
    listener->send("down");
    EXPECT_EQ(ends[0]->receive(4), "down");
    EXPECT_EQ(c->get_network_stub(0)->get_status().peer.get_addr_port_str(),
              "127.0.0.1:" + std::to_string(port));

    // the server goes: the port closes, and the next period connects anew
    listener.reset();
    ASSERT_TRUE(lum::test::eventually([&] { return !port_open(0); }));
    listener = std::make_unique<peer_process>(
        std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr", "-"});
    ASSERT_TRUE(lum::test::eventually([&] { return ss_lists("-ltn", port); }));
    advance(10000);
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    ends[0]->send("again");
    EXPECT_EQ(listener->receive(5), "again");
}

TEST_F(RawFunctionTest, ARetryBelowTenSecondsIsTakenAsTen) {
    unsigned short const port = lum::test::free_port();
    raw(0, "d=0;c=127.0.0.1;f=" + std::to_string(port) + ";t=5");
    start();
    int listener = keep(tcp_listener(port));
    advance(5000);
    EXPECT_EQ(accept_within(listener, 0), -1);
    advance(5000);
    EXPECT_GE(keep(accept_within(listener)), 0);
    c->finalise();
    EXPECT_NE(store.get("serser-raw-net-S0").find(";t=10;"), std::string::npos);
}

TEST_F(RawFunctionTest, BothDirectionsQueueForTheConnection) {
    shared_output out;
    unsigned short const port = lum::test::free_port();
    raw(0, "d=2;c=127.0.0.1;f=" + std::to_string(port) + ";t=10");
    start();
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));   // open from the start
    ASSERT_TRUE(ss_lists("-ltn", 5001));
    std::string expected;
    for (int i = 1; i <= 10; ++i) {
        std::string const chunk = "<" + std::to_string(i) + ">";
        ends[0]->send(chunk);
        expected += chunk;
        ASSERT_TRUE(lum::test::eventually([&] { return pending(0) == static_cast<std::size_t>(i); }))
            << i;
    }
    ends[0]->send("<11>");
    ASSERT_TRUE(out.wait_for("RAW TCP: dropping data due to buffer overflow\n"));
    EXPECT_EQ(pending(0), 10u);
    // the first chunk asked for a connection, which failed; the retry
    // finds the server and the queue goes first, in order
    int listener = keep(tcp_listener(port));
    advance(10000);
    int peer = keep(accept_within(listener));
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_until(peer, expected.size()), expected);
    ends[0]->send("<12>");
    EXPECT_EQ(read_until(peer, 4), "<12>");

    // within 10 s of that connection, new data waits for the stub's own
    // retry period
    ::close(peer);
    ASSERT_TRUE(lum::test::eventually([&] { return c->get_network_stub(0)->get_status().state == 0; }));
    EXPECT_TRUE(port_open(0));   // the port stays open
    ends[0]->send("<soon>");
    ASSERT_TRUE(lum::test::eventually([&] { return pending(0) == 1u; }));
    hand.settle();
    EXPECT_EQ(accept_within(listener, 0), -1);
    advance(10000);
    peer = keep(accept_within(listener));
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_until(peer, 6), "<soon>");

    // 10 s or more after it, new data connects at once
    ::close(peer);
    ASSERT_TRUE(lum::test::eventually([&] { return c->get_network_stub(0)->get_status().state == 0; }));
    advance(10000);
    EXPECT_EQ(accept_within(listener, 0), -1);   // nothing waited for the retry
    ends[0]->send("<later>");
    peer = keep(accept_within(listener));
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_until(peer, 7), "<later>");
}

TEST_F(RawFunctionTest, ConnectFailuresPauseUntilNewData) {
    unsigned short const port = lum::test::free_port();
    raw(0, "d=2;c=127.0.0.1;f=" + std::to_string(port) + ";t=10;b=3");
    start();
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    // A refusal may reach the loop some cycles after the attempt (the
    // loopback's reset on a loaded machine): the count starts once it has.
    auto refused = [&] {
        return lum::test::eventually([&] {
            return hand.run([&] { return c->get_network_stub(0)->get_status().state; }) ==
                   connection_idle;
        });
    };
    ends[0]->send("a");   // failure 1
    ASSERT_TRUE(lum::test::eventually([&] { return pending(0) == 1u; }));
    ASSERT_TRUE(refused());
    advance(10000);       // failure 2
    ASSERT_TRUE(refused());
    advance(10000);       // failure 3: paused
    ASSERT_TRUE(refused());
    int listener = keep(tcp_listener(port));
    advance(10000);
    advance(10000);
    EXPECT_EQ(accept_within(listener, 0), -1);
    ends[0]->send("b");   // new data ends the pause
    int peer = keep(accept_within(listener));
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_until(peer, 2), "ab");
}

// A UDP socket of the test's own.
class udp_peer {
public:
    udp_peer() : port_(lum::test::free_port(SOCK_DGRAM)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = to(port_);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("udp bind");
    }
    ~udp_peer() { ::close(fd_); }
    unsigned short port() const { return port_; }
    void send_to(unsigned short port, std::string const& bytes) {
        sockaddr_in a = to(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::string receive(int ms = lum::test::patience_ms) { return read_until(fd_, 1, ms); }
    int fd() const { return fd_; }

private:
    static sockaddr_in to(unsigned short port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    unsigned short port_;
    int fd_ = -1;
};

TEST_F(RawFunctionTest, UdpToTheConnectHostOrTheLastSender) {
    for (bool reply : {false, true}) {
        SCOPED_TRACE(reply);
        TearDown();
        fds.clear();
        ends.clear();
        SetUp();
        unsigned short const receiver = lum::test::free_port(SOCK_DGRAM);
        raw(0, "s=2;d=1;c=127.0.0.1;f=" + std::to_string(receiver) + (reply ? ";r=1" : ";r=0"));
        start();
        ASSERT_TRUE(ss_lists("-lun", 5001));
        ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
        peer_process host({"socat", "-u", "UDP-RECV:" + std::to_string(receiver), "-"});
        ASSERT_TRUE(lum::test::eventually([&] { return ss_lists("-lun", receiver); }));
        ends[0]->send("to the host");
        EXPECT_EQ(host.receive(11), "to the host");
        {
            peer_process sender({"socat", "-u", "-", "UDP-SENDTO:127.0.0.1:5001"});
            sender.send("from socat");
            EXPECT_EQ(ends[0]->receive(10), "from socat");
        }
        udp_peer other;
        other.send_to(5001, "from other");
        EXPECT_EQ(ends[0]->receive(10), "from other");
        ends[0]->send("answer");
        if (reply) {
            EXPECT_EQ(other.receive(), "answer");
            network_data const s = c->get_network_stub(0)->get_status();
            EXPECT_TRUE(s.link_active);
            EXPECT_EQ(s.link_peer.get_addr_port_str(), "127.0.0.1:" + std::to_string(other.port()));
        } else {
            EXPECT_EQ(host.receive(6), "answer");
            EXPECT_FALSE(c->get_network_stub(0)->get_status().link_active);
        }
    }
}

TEST_F(RawFunctionTest, AcceptNewDecidesForASecondClient) {
    for (bool take_over : {true, false}) {
        SCOPED_TRACE(take_over);
        TearDown();
        fds.clear();
        ends.clear();
        SetUp();
        raw(0, std::string("d=1;n=") + (take_over ? "1" : "0"));
        start();
        int first = keep(tcp_client(5001));
        ASSERT_GE(first, 0);
        send_all(first, "first");
        EXPECT_EQ(ends[0]->receive(5), "first");
        int second = keep(tcp_client(5001));
        ASSERT_GE(second, 0);
        int const gone = take_over ? first : second;
        int const kept = take_over ? second : first;
        EXPECT_TRUE(closed_by_peer(gone));
        send_all(kept, "kept");
        EXPECT_EQ(ends[0]->receive(4), "kept");
        ends[0]->send("back");
        EXPECT_EQ(read_until(kept, 4), "back");
        EXPECT_TRUE(port_open(0));
    }
}

TEST_F(RawFunctionTest, SavingANewNetTypeMovesTheListener) {
    raw(0, "s=1;d=1");
    start();
    ASSERT_TRUE(ss_lists("-ltn", 5001));
    EXPECT_FALSE(ss_lists("-lun", 5001));
    hand.run([&] { pipe(0).settings().net_type = raw::net_udp; });   // as the page does
    c->finalise();
    hand.settle();
    clock.advance(1);
    ASSERT_TRUE(lum::test::eventually([&] { return ss_lists("-lun", 5001); }));
    EXPECT_FALSE(ss_lists("-ltn", 5001));
    EXPECT_NE(store.get("serser-raw-net-S0").find("s=2;"), std::string::npos);
}

TEST_F(RawFunctionTest, AClientThatDoesNotReadBacksTheLineOff) {
    raw(0, "d=1", "e=1;z=1");   // back-off drops RTS
    start();
    int client = keep(tcp_client(5001, 4096));
    ASSERT_TRUE(lum::test::eventually([&] { return rts(0); }));
    std::string const block(4096, 'd');
    std::size_t offered = 0;
    while (rts(0) && offered < (64u << 20))
        offered += ends[0]->offer(block);
    ASSERT_FALSE(rts(0)) << offered << " bytes offered";
    EXPECT_TRUE(dtr(0));   // only RTS is the back-off line here
    // the client reads: the queue drains and the line comes back
    std::size_t got = 0;
    for (int i = 0; i < 2000 && !rts(0); ++i)
        got += read_until(client, 1 << 20, 10).size();
    EXPECT_TRUE(rts(0));
    // All of it arrives; none is left on the line for the next test's port.
    if (got < offered)
        got += read_until(client, offered - got).size();
    EXPECT_EQ(got, offered);
}

// The other way round: a client that sends faster than the line takes is
// held back by TCP instead of losing data at the serial side's queue.
TEST_F(RawFunctionTest, AClientFasterThanTheLineLosesNothing) {
    raw(0, "d=1");
    start();
    int client = keep(tcp_client(5001));
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
    std::thread sender([&] { send_all(client, sent); });
    // the far end reads nothing until the serial side's queue is full
    bool const backlog = lum::test::eventually(
        [&] {
            return hand.run([&] { return c->get_serial_stub(0)->queued(); }) >= controller::serial_backlog;
        });
    std::string const got = ends[0]->receive(sent.size());
    sender.join();
    EXPECT_TRUE(backlog);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

// And a line faster than the client takes: while the connection is
// backed off the line is not read, its bytes wait there and none is
// dropped at the connection's queue.
TEST_F(RawFunctionTest, ALineFasterThanTheClientLosesNothing) {
    raw(0, "d=1");
    start();
    int client = keep(tcp_client(5001, 4096));
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    std::string sent(4 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('A' + (i * 11 + i / 1013) % 26);
    std::thread line([&] { ends[0]->send(sent); });
    // the client reads nothing until the connection has backed off
    bool const backed_off = lum::test::eventually(
        [&] {
            return hand.run([&] { return c->get_network_stub(0)->get_connection().queued(); }) >=
                   connection_client::backoff_queued;
        },
        120000);
    std::string const got = read_until(client, sent.size(), 120000);
    line.join();
    EXPECT_TRUE(backed_off);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

TEST_F(RawFunctionTest, TheFramerSendsABurstAfterTheSilence) {
    raw(0, "d=1");
    store.set("ss-basic-framer-S0", "p=100;u=50");
    start();
    int client = keep(tcp_client(5001));
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    std::string const burst(30, 'b');
    ends[0]->send(burst);
    ASSERT_TRUE(lum::test::eventually(
        [&] { return c->get_serial_stub(0)->settings().bytes_received == 30; }));
    hand.settle();
    advance(49, 1);
    EXPECT_EQ(read_until(client, 30, 0), "");
    advance(1, 1);
    EXPECT_EQ(read_until(client, 30), burst);
}

TEST_F(RawFunctionTest, ANameThatTakesLongHoldsUpNoOtherPort) {
    shared_output out;
    held_name_server dns;
    udp_peer host;
    raw(0, "s=2;d=1;c=silent.example;f=" + std::to_string(host.port()));
    raw(1, "s=1;d=1");   // S1's relay on 5002
    start();
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(0); }));
    ends[0]->send("first");
    ASSERT_TRUE(dns.query_came());
    ASSERT_TRUE(out.wait_for("lum::serial::network_stub: dropping data - no destination specified\n"));
    // the lookup is held; S1 relays meanwhile, round trip after round trip
    int client = keep(tcp_client(5002));
    ASSERT_GE(client, 0);
    for (int i = 0; i < 5; ++i) {
        std::string const ping = "ping" + std::to_string(i);
        send_all(client, ping);
        ASSERT_EQ(ends[1]->receive(ping.size()), ping);
        ends[1]->send("pong" + std::to_string(i));
        ASSERT_EQ(read_until(client, ping.size()), "pong" + std::to_string(i));
    }
    // the answer comes: datagrams find their way
    dns.answer("127.0.0.1");
    lum::tcpip::FQDNAddress const name("silent.example", host.port());
    ASSERT_TRUE(lum::test::eventually([&] {
        lum::tcpip::address found;
        return c->services().names.resolve(name, found);
    }));
    ends[0]->send("second");
    EXPECT_EQ(host.receive(), "second");
}

}  // namespace
