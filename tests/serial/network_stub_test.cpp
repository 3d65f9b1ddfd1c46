// The network side of a port against a recording handler, with real TCP
// and UDP peers on the device's loopback and the loop's clock moved by
// the test: the message sequences of connecting, refusals and retries,
// accepting and taking over, UDP; ticks, keep-alive and no-delay as the
// socket reads them back; restarts; a port that is taken; running out of
// descriptors and of buffers; congestion; consistent status copies.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <thread>

#include "controller_fixture.h"
#include "lum/serial/controller.h"
#include "lum/serial/filter/mark_as_data.h"
#include "support/ports.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using codes = std::vector<int>;

// The function and the handler are numbered separately and merely share a value: records select
// the function, while handlers are inserted under the handler number.
constexpr int test_function = 100;
constexpr int test_handler = 100;

// Three ports whose function 100 is only the recording network handler.
class NetworkStubTest : public testing::Test, public controller_rig {
protected:
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        char const* const names[] = {"S0", "S1", "S2"};
        for (int i = 0; i < 3; ++i)
            c->add_port(names[i], std::string("/dev/null-") + names[i]);
        c->insert_custom_function(test_function, 0, 0, test_handler, 0, 0);
        // Each port has its own recorder, so the notices of two ports are never mixed.
        for (int i = 0; i < 3; ++i)
            c->insert_custom_network_handler(i, test_handler, handlers[i]);
    }
    void TearDown() override { tear_down(); }
    // Ports listed run function 100; the first events run.
    void start(std::initializer_list<int> ports = {0}) {
        for (int p : ports)
            store.set(std::string("ss-port-config-S") + std::to_string(p), "f=100");
        // The records have to be stored before the controller starts. Tests also fill in the
        // handler's fields before calling start(), while no loop reads them yet; after that they
        // go through on_loop.
        start_controller();
    }
    // The recorder belongs to the loop, so its list is copied there.
    codes notices(int port = 0) {
        return on_loop([&] { return handlers[port].notices(); });
    }
    // Compares everything noticed since the start, in order, not just the latest code. A wanted
    // list therefore repeats what came before, and a missing or additional notice keeps the two
    // from ever matching.
    bool notices_become(codes const& wanted, int port = 0) {
        return lum::test::eventually([&] { return notices(port) == wanted; });
    }
    // Called from the test's own thread without going through the loop: get_status() hands out a
    // copy, which StatusCopiesAreNeverTorn puts to the test.
    network_data status(int port = 0) { return c->get_network_stub(port)->get_status(); }
    // Sends bytes from the handler to its peer (or `to`).
    void handler_sends(std::string const& bytes, lum::tcpip::address* to = nullptr, int port = 0) {
        on_loop([&] {
            // The buffer comes from port 0's pool whichever port sends. A null `to` leaves the
            // destination to the connection.
            handle h(c->get_port_config(0)->pool);
            h.copy(bytes.data(), static_cast<int>(bytes.size()));
            handlers[port].net_data_out(h, to);
        });
    }

    // The recorders get the manual clock so that the times they note can be compared with the
    // steps a test makes.
    recording_network_handler handlers[3]{recording_network_handler(&clock),
                                          recording_network_handler(&clock),
                                          recording_network_handler(&clock)};
};

TEST_F(NetworkStubTest, ConnectingOutGivesTheConnectedSequence) {
    unsigned short const port = lum::test::free_port();
    int listener = keep(tcp_listener(port));
    recording_network_handler& h = handlers[0];
    // The handler answers the stub's questions from these fields, so they have to be set before
    // start() runs the first events.
    h.wants_connect = true;
    h.connect_to = loopback(port);
    start();
    int peer = keep(accept_within(listener));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected})) << notices().size();
    std::string const to = "127.0.0.1:" + std::to_string(port);
    on_loop([&] {
        for (auto const& m : h.messages) {
            if (m.code == msg_connection_opened || m.code == msg_connected) {
                EXPECT_EQ(m.address, to) << m.code;
            }
        }
    });
    network_data const s = status();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.state, connection_up);
    EXPECT_EQ(s.peer.get_addr_port_str(), to);
    // The clock has not been moved since the start, so the two times can be compared exactly.
    EXPECT_EQ(s.connected_since, clock.uptime_s());
    EXPECT_EQ(s.name, "S0");

    send_all(peer, "ping");
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.net_in.size(); }) == 1u; }));
    on_loop([&] {
        EXPECT_EQ(h.net_in.front(), "ping");
        EXPECT_EQ(h.senders.front(), "");   // TCP names no sender
    });
    handler_sends("pong");
    EXPECT_EQ(read_until(peer, 4), "pong");

    ::shutdown(peer, SHUT_RDWR);
    // The list still begins with the two notices of the connect, as the whole history is compared.
    EXPECT_TRUE(notices_become({msg_connection_opened, msg_connected, msg_disconnected}));
    EXPECT_EQ(status().state, connection_idle);
}

TEST_F(NetworkStubTest, ARefusedConnectIsRetriedAtTheHandlersDelayUntilStopped) {
    recording_network_handler& h = handlers[0];
    h.wants_connect = true;
    h.connect_to = loopback(lum::test::free_port());   // nobody listens
    // The delay is in microseconds while the clock is advanced in milliseconds: 3000000 is 3000
    // steps of 1 ms.
    h.retry_us = 3000000;
    start();
    ASSERT_TRUE(notices_become({msg_connect_failed}));
    auto attempts = [&] { return on_loop([&] { return h.connects; }); };
    std::uint64_t const first = attempts().at(0);
    // One millisecond short of the delay there must be no new attempt, and the last one brings it.
    // Checking both sides pins the delay down; waiting 3000 ms at once would also pass with a
    // delay that is too short.
    clock.advance(2999);
    hand.settle();
    EXPECT_EQ(attempts().size(), 1u);
    clock.advance(1);
    ASSERT_TRUE(notices_become({msg_connect_failed, msg_connect_failed}));
    EXPECT_EQ(attempts().at(1), first + 3000);
    clock.advance(3000);
    ASSERT_TRUE(notices_become({msg_connect_failed, msg_connect_failed, msg_connect_failed}));
    EXPECT_EQ(attempts().at(2), first + 6000);

    c->get_network_stub(0)->stop();
    // Three more full delays pass after stop(). The count of attempts stays at three, so the retry
    // that was pending has been cancelled too.
    for (int i = 0; i < 3; ++i) {
        clock.advance(3000);
        hand.settle();
    }
    EXPECT_EQ(attempts().size(), 3u);
    EXPECT_EQ(on_loop([&] { return h.stops; }), 1);
    EXPECT_FALSE(status().started);
}

TEST_F(NetworkStubTest, AcceptingAndTakingOver) {
    unsigned short const port = lum::test::free_port();
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    start();
    ASSERT_TRUE(ss_lists("-ltn", port));
    // An accepted connection gives the same two notices as an outgoing one and then
    // msg_connection_accepted, by which a handler can tell them apart.
    codes const accepted = {msg_connection_opened, msg_connected, msg_connection_accepted};
    int first = keep(tcp_client(port));
    ASSERT_GE(first, 0);
    ASSERT_TRUE(notices_become(accepted));
    send_all(first, "one");
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.net_in.size(); }) == 1u; }));

    // the second replaces the first, which hears no msg_disconnected
    int second = keep(tcp_client(port));
    // The takeover shows as the sequence of three simply given twice, six codes with no
    // msg_disconnected between them.
    codes twice = accepted;
    twice.insert(twice.end(), accepted.begin(), accepted.end());
    ASSERT_TRUE(notices_become(twice));
    EXPECT_TRUE(closed_by_peer(first));
    handler_sends("to second");
    EXPECT_EQ(read_until(second, 9), "to second");
    EXPECT_EQ(status().state, connection_up);

    // refused by the handler: closed at once, the second stays
    on_loop([&] { h.accepts = false; });
    int third = keep(tcp_client(port));
    EXPECT_TRUE(closed_by_peer(third));
    // A refused connection leaves no trace in the notices: the list is still the one from before
    // the third client.
    EXPECT_EQ(notices(), twice);
    handler_sends("still");
    EXPECT_EQ(read_until(second, 5), "still");
}

TEST_F(NetworkStubTest, UdpSendsWhereTheHandlerSays) {
    shared_output out;
    unsigned short const mine = lum::test::free_port(SOCK_DGRAM);
    int to_peer = keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int to_other = keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unsigned short const peer_port = lum::test::free_port(SOCK_DGRAM);
    unsigned short const other_port = lum::test::free_port(SOCK_DGRAM);
    // Each peer socket is bound to its own port so that it can receive, and so that the sender's
    // address checked later is known in advance.
    for (auto [fd, p] : {std::pair{to_peer, peer_port}, std::pair{to_other, other_port}}) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(p);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    recording_network_handler& h = handlers[0];
    // Transport 2 is UDP. connect_from is the stub's own port and connect_to the peer that gets
    // whatever is sent without an address of its own.
    h.transport = 2;
    h.connect_from = loopback(mine);
    h.connect_to = loopback(peer_port);
    start();
    ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected}));
    EXPECT_TRUE(ss_lists("-lun", mine));

    handler_sends("to the peer");
    EXPECT_EQ(read_until(to_peer, 11), "to the peer");
    lum::tcpip::address other = loopback(other_port);
    // The address given with the data goes before connect_to for this one datagram.
    handler_sends("to the other", &other);
    EXPECT_EQ(read_until(to_other, 12), "to the other");
    // An address that was never filled in differs from no address: a null pointer means the usual
    // peer, while this one names nobody, so the data is dropped with a message instead of going to
    // the peer.
    lum::tcpip::address nobody;
    handler_sends("to nobody", &nobody);
    ASSERT_TRUE(out.wait_for("lum::serial::network_stub: dropping data - no destination specified\n"));

    // datagrams in, with their senders; an empty one ends nothing
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(mine);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read of zero bytes means the end of a TCP stream, but in UDP it is a valid empty datagram.
    // The stub must not close on it, and the handler is not given it either: the single entry
    // expected below is "in".
    ASSERT_EQ(::sendto(to_other, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::sendto(to_other, "in", 2, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 2);
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.net_in.size(); }) == 1u; }));
    on_loop([&] {
        EXPECT_EQ(h.net_in.front(), "in");
        EXPECT_EQ(h.senders.front(), "127.0.0.1:" + std::to_string(other_port));
    });
    EXPECT_EQ(status().state, connection_up);
}

TEST_F(NetworkStubTest, UdpWithoutAPeerReportsTheFailedSend) {
    shared_output out;
    recording_network_handler& h = handlers[0];
    h.transport = 2;
    // No connect_to is set, so the socket opens and counts as connected but has no peer. Data
    // without an address then fails in the write itself, not in the check for a destination.
    h.connect_from = loopback(lum::test::free_port(SOCK_DGRAM));
    start();
    ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected}));
    handler_sends("to whom");
    EXPECT_TRUE(out.wait_for("lum::serial::network_stub: write error, "));
}

class TickTest : public NetworkStubTest, public testing::WithParamInterface<int> {};

TEST_P(TickTest, TicksComeAtTheHandlersPeriod) {
    {
        int const period_us = GetParam();
        recording_network_handler& h = handlers[0];
        h.transport = 2;
        h.connect_from = loopback(lum::test::free_port(SOCK_DGRAM));
        h.tick_period_us = period_us;
        start();
        ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected}));
        // In each round the clock stops 1 ms short of the full second and then completes it. In
        // the second round it stands at 1999 ms with one tick counted, and at 2000 ms the second
        // comes. A period of 0 means no ticks at all.
        for (int second = 1; second <= 3; ++second) {
            clock.advance(999);
            hand.settle();
            EXPECT_EQ(on_loop([&] { return h.ticks; }), period_us ? second - 1 : 0);
            clock.advance(1);
            hand.settle();
            if (period_us)
                EXPECT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.ticks; }) == second; }));
            else
                EXPECT_EQ(on_loop([&] { return h.ticks; }), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, TickTest, testing::Values(1000000, 0));

int option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

struct socket_options {
    int minutes;
    int nodelay;
};

class SocketOptionTest : public NetworkStubTest,
                         public testing::WithParamInterface<socket_options> {};

TEST_P(SocketOptionTest, KeepAliveAndNoDelayReachTheSocket) {
    {
        socket_options const r = GetParam();
        unsigned short const port = lum::test::free_port();
        recording_network_handler& h = handlers[0];
        h.wants_listen = true;
        h.listen_at = loopback(port);
        h.keepalive_min = r.minutes;
        h.nodelay = r.nodelay;
        start();
        keep(tcp_client(port));
        ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected, msg_connection_accepted}));
        // The connection belongs to the loop, so its descriptor is fetched and examined there.
        on_loop([&] {
            int const fd = c->get_network_stub(0)->get_connection().get_socket().get_fd();
            EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, r.minutes != 0);
            if (r.minutes) {
                // The handler speaks of minutes and the socket of seconds: 5 becomes 300. With
                // three probes 15 s apart a silent peer is given up after about 345 s. For 0
                // minutes keep-alive is off and these three values are not looked at.
                EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), r.minutes * 60);
                EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
                EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
            }
            EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY) != 0, r.nodelay != 0);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Options, SocketOptionTest,
                         testing::Values(socket_options{5, 1}, socket_options{0, 0}));

TEST_F(NetworkStubTest, AStubWithoutAHandlerOpensNothingAndArmsNoTimer) {
    // With an empty list no record is stored, so the stubs start without a handler, as the status
    // of port 1 shows: started but idle.
    start({});   // no port runs a function
    for (int p : {5001, 5002, 5003})
        EXPECT_FALSE(ss_lists("-ltn", p) || ss_lists("-lun", p));
    EXPECT_TRUE(status(1).started);
    EXPECT_EQ(status(1).state, connection_idle);
    // a handler selected behind its back would start at the first timer
    // event: there is none
    recording_network_handler late;
    on_loop([&] {
        network_stub& s = *c->get_network_stub(1);
        s.insert_custom_handler(77, late);
        s.select_handler(77);
    });
    // Half a second of loop time in steps: a timer left armed would fire in it and start the late
    // handler.
    for (int i = 0; i < 5; ++i) {
        clock.advance(100);
        hand.settle();
    }
    EXPECT_EQ(on_loop([&] { return late.starts; }), 0);
    // The handler is a local object, so the stub has to let go of it before the test returns.
    on_loop([&] { c->get_network_stub(1)->select_handler(0); });
}

TEST_F(NetworkStubTest, ARestartRequestReopensBothSockets) {
    unsigned short const port = lum::test::free_port();
    unsigned short const out_port = lum::test::free_port();
    int listener = keep(tcp_listener(out_port));
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    h.wants_connect = true;
    h.connect_to = loopback(out_port);
    start();
    int first = keep(accept_within(listener));
    ASSERT_GE(first, 0);
    ASSERT_TRUE(ss_lists("-ltn", port));
    on_loop([&] { EXPECT_EQ(h.send(msg_restart_request), 1); });
    EXPECT_TRUE(closed_by_peer(first));
    // The stop happens inside the request, while the new start waits for a timer event. The clock
    // has not moved since, so the count is one start and one stop.
    EXPECT_EQ(on_loop([&] { return std::make_pair(h.starts, h.stops); }), std::make_pair(1, 1));
    clock.advance(1);   // the first event of the new start
    int second = keep(accept_within(listener));
    ASSERT_GE(second, 0);
    EXPECT_EQ(on_loop([&] { return h.starts; }), 2);
    EXPECT_TRUE(ss_lists("-ltn", port));
    // The new listener is shown to work by a real client. It takes over from the outgoing
    // connection, which is why only the last notice is compared.
    int client = keep(tcp_client(port));
    EXPECT_GE(client, 0);
    EXPECT_TRUE(lum::test::eventually([&] {
        codes n = notices();
        return !n.empty() && n.back() == msg_connection_accepted;
    }));
}

TEST_F(NetworkStubTest, APortThatIsTakenIsReported) {
    shared_output out;
    unsigned short const port = lum::test::free_port();
    // Bound before start(), so that the stub is the second to want the port and its own attempt
    // fails.
    keep(tcp_listener(port));
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    start();
    EXPECT_TRUE(out.wait_for("lum::serial::network_stub: listen failed: Address already in use\n"))
        << out.text();
}

// The lowest descriptor number not in use.
int lowest_free_descriptor() {
    // dup() returns the lowest free number, so closing the copy at once leaves that same number
    // free. Descriptor 0 has to be open for this.
    int fd = ::dup(0);
    ::close(fd);
    return fd;
}

TEST_F(NetworkStubTest, RunningOutOfDescriptorsKeepsTheListener) {
    shared_output out;
    unsigned short const port = lum::test::free_port();
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    start();
    ASSERT_TRUE(ss_lists("-ltn", port));
    // Made before the limit is lowered, since the client needs a descriptor of its own in this
    // same process.
    int client = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    char const* const said_line = "lum::serial::network_stub: accept failed: Too many open files\n";
    // also makes UBSan know `out` before descriptors run out: its first
    // check of an object's type needs a pipe
    ASSERT_FALSE(out.has(said_line));
    rlimit old;
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit tight = old;
    // The limit is one above the highest number allowed. With the lowest free number as the limit
    // every number below it is in use, so no new descriptor can be had: if 0 to 19 are taken, a
    // limit of 20 allows none beyond them.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This succeeds although the stub cannot accept, because the kernel completes the handshake
    // and keeps the connection in the listener's queue. That is also where the stub finds it after
    // the pause.
    int const connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The results are only kept here and are asserted after the old limit is back. A failing
    // ASSERT returns from the test at once and would leave the whole process without descriptors.
    bool const said = out.wait_for(said_line);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(said) << out.text();
    EXPECT_TRUE(notices().empty());
    // after the pause the same connection is taken
    clock.advance(listen_client::shortage_pause_ms);
    EXPECT_TRUE(notices_become({msg_connection_opened, msg_connected, msg_connection_accepted}));
    EXPECT_TRUE(ss_lists("-ltn", port));
}

TEST_F(NetworkStubTest, ACongestedConnectionBacksTheSerialSideOff) {
    unsigned short const port = lum::test::free_port();
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    std::vector<std::pair<int, std::size_t>> backoffs;   // (arg1, queued then)
    // Notes the length of the queue at the moment of each message, so that the thresholds can be
    // checked exactly later on.
    h.on_message = [&](message& m) {
        if (m.code == msg_serial_backoff)
            backoffs.push_back(
                {m.arg1, c->get_network_stub(0)->get_connection().queued()});
    };
    start();
    int peer = keep(tcp_client(port, 4096));   // reads nothing for now
    ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected, msg_connection_accepted}));
    lum::buffers::pool& pool = c->get_port_config(0)->pool;
    std::size_t written = 0;
    auto write = [&](bool payload) {
        handle b(pool);
        b.request(512, false);
        b.set_data_fill(512);
        std::memset(b[0], payload ? 'p' : 'a', 512);
        if (payload)
            filter::mark_as_data(b);
        connection_client& conn = c->get_network_stub(0)->get_connection();
        // Tells a dropped block from a taken one. An empty queue means the block went to the
        // socket or became the first in the queue, and a longer queue means it was added. An
        // unchanged length above zero means it was dropped, and then it must not be counted.
        std::size_t const before = conn.queued();
        h.net_data_out(b, nullptr);
        // sent at once (nothing queued before), or queued: not dropped
        if (before == 0 || conn.queued() > before)
            written += 512;
    };
    // All the writes are made in one turn of the loop, so it cannot drain the queue in between and
    // the lengths can be compared exactly.
    on_loop([&] {
        connection_client& conn = c->get_network_stub(0)->get_connection();
        // what the socket takes goes at once; then the queue grows
        while (conn.queued() < 29)
            write(true);
        EXPECT_TRUE(backoffs.empty());
        // The block that brings the queue to 30 asks the serial side to stop, once: growing on to
        // 42 sends no second message.
        write(true);
        ASSERT_EQ(backoffs.size(), 1u);
        EXPECT_EQ(backoffs[0], std::make_pair(1, std::size_t{30}));
        // Payload is judged by the length before it is added: at 40 a block is still taken and
        // makes 41, at 41 the next one is dropped.
        while (conn.queued() < 41)
            write(true);
        std::size_t const kept = written;
        write(true);   // payload beyond 40 is dropped
        EXPECT_EQ(conn.queued(), 41u);
        EXPECT_EQ(written, kept);
        write(false);  // a protocol answer never is
        EXPECT_EQ(conn.queued(), 42u);
        EXPECT_EQ(backoffs.size(), 1u);
    });
    // the queue drains into the socket and then to the peer
    std::string got = read_until(peer, written);
    EXPECT_EQ(got.size(), written);
    EXPECT_EQ(got.substr(got.size() - 512), std::string(512, 'a'));
    on_loop([&] {
        ASSERT_EQ(backoffs.size(), 2u);
        // The release comes at 20, not just below 30. The gap keeps the serial side from being
        // stopped and started again with every block around one threshold.
        EXPECT_EQ(backoffs[1], std::make_pair(0, std::size_t{20}));
    });
}

TEST_F(NetworkStubTest, WithoutBuffersReadsWaitAndTicksAreSkipped) {
    unsigned short const port = lum::test::free_port();
    recording_network_handler& h = handlers[0];
    h.wants_listen = true;
    h.listen_at = loopback(port);
    h.tick_period_us = 10000;
    start();
    int peer = keep(tcp_client(port));
    ASSERT_TRUE(notices_become({msg_connection_opened, msg_connected, msg_connection_accepted}));
    lum::buffers::pool& pool = c->get_port_config(0)->pool;
    std::vector<std::unique_ptr<handle>> taken;
    on_loop([&] {
        // Takes buffers until the pool hands out an empty handle. They are held in `taken`, so the
        // stub finds none either.
        for (;;) {
            auto b = std::make_unique<handle>(pool);
            b->request(1, true);
            if (b->empty())
                break;
            taken.push_back(std::move(b));
        }
    });
    int const ticks = on_loop([&] { return h.ticks; });
    send_all(peer, "waiting");
    // Five steps of 10 ms are five tick periods, so ticks would be due if a buffer could be had.
    for (int i = 0; i < 5; ++i) {
        clock.advance(10);
        hand.settle();
    }
    // no tick without a buffer, nothing read into none, no spinning on
    // the readable socket (the loop goes round at its 10-ms pace)
    unsigned long const before = hand.cycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // At a pace of 10 ms a 100-ms sleep holds about ten rounds. The bound of 1000 leaves ample
    // room for a busy machine, while a loop spinning on the readable socket would go far beyond
    // it.
    EXPECT_LT(hand.cycles() - before, 1000u);
    on_loop([&] {
        EXPECT_EQ(h.ticks, ticks);
        EXPECT_TRUE(h.net_in.empty());
        taken.clear();
    });
    EXPECT_EQ(status().state, connection_up);
    // Reading begins again only when its pause is over, so freeing the buffers is not enough and
    // the clock has to move. The bytes have waited in the socket meanwhile and arrive complete.
    clock.advance(connection_client::read_pause_ms);
    ASSERT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.net_in.size(); }) == 1u; }));
    EXPECT_EQ(on_loop([&] { return h.net_in.front(); }), "waiting");
    clock.advance(10);
    EXPECT_TRUE(lum::test::eventually([&] { return on_loop([&] { return h.ticks; }) > ticks; }));
}

TEST_F(NetworkStubTest, StatusCopiesAreNeverTorn) {
    recording_network_handler& h = handlers[0];
    h.transport = 2;
    h.connect_from = loopback(lum::test::free_port(SOCK_DGRAM));
    start();
    // Address a always goes with state 1 and b with state 2, so a copy made halfway through a
    // change would show a mixed pair.
    lum::tcpip::address const a("10.0.0.1:1111"), b("10.0.0.2:2222");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            network_data const s = c->get_network_stub(0)->get_status();
            // Until the first link message there is no pair to check, so such copies are not
            // counted as looks.
            if (!s.link_active)
                continue;
            ++seen;
            bool const first = s.link_peer == a && s.link_state == 1;
            bool const second = s.link_peer == b && s.link_state == 2;
            if (!first && !second)
                ++torn;
        }
    });
    // Rounds of changes until the reader has looked often enough while
    // they ran (a loaded machine may hold it back for many rounds).
    constexpr int rounds = 300, enough_looks = 100;
    int round = 0;
    EXPECT_TRUE(eventually([&] {
        // Twenty changes in one turn of the loop, a for even k and b for odd. The last one is k =
        // 19, so every round ends with b, which the final status relies on.
        on_loop([&] {
            for (int k = 0; k < 20; ++k) {
                message m(msg_link_state);
                m.arg1 = 1;
                m.arg2 = k % 2 ? 2 : 1;
                m.address = k % 2 ? b : a;
                h.status_message_out(m);
            }
        });
        return ++round >= rounds && seen >= enough_looks;
    })) << "the reader looked " << seen << " times";
    // The reader stops only on this flag, and it has to be joined before the test returns, as
    // destroying a joinable thread ends the program. For the same reason the check above is an
    // EXPECT, which does not return early.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    network_data const s = status();
    EXPECT_EQ(s.link_peer, b);
    EXPECT_EQ(s.link_since, clock.uptime_s());
}

}  // namespace
