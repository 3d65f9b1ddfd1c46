// Sockets on the device's loopback: time-outs, blocking writes, closes
// from other threads, the output stream, UDP and local sockets (with
// socat as the peer) and the errors of misuse.
#include "lum/tcpip/socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "peers.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/threads.h"

namespace {

using lum::tcpip::address;
using lum::tcpip::socket;
using clock_type = std::chrono::steady_clock;

// The cast drops the fraction, so 19.9 ms counts as 19. The lower bounds in the tests therefore
// lie one below the time-out that was set: 19 for 20000 us, 299 for 300000 us and 99 for 100000
// us. The steady clock keeps changes of the wall clock out of the measure.
long long ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

using lum::test::patience_ms;
using lum::test::raised;
using lum::test::start_blocked;

constexpr auto patience = std::chrono::milliseconds(patience_ms);

// A listening socket on the loopback and connections to it.
class Loopback : public ::testing::Test {
protected:
    // Runs before each test and is also called by hand in CloseFromAnotherThreadEndsEveryWait, to
    // open the listener again after a row has closed it. It must therefore work on a closed
    // listener, and it picks a new port each time. With SIGPIPE ignored, a write to a peer that is
    // gone gives an error instead of ending the test program.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        port = lum::test::free_port();
        listener.open(lum::tcpip::ipv4, lum::tcpip::tcp);
        listener.set_option(lum::tcpip::reuse_address, true);
        listener.bind(address(0x7f000001ul, port));
        listener.listen(5);
    }

    // `client` connected, `server` its accepted end.
    void connect(socket& client, socket& server) {
        // One thread can do both ends: the kernel completes the handshake for a listening socket,
        // so connect returns before accept is called. ASSERT_GE returns from the function it
        // stands in, so this helper has to stay void.
        client.open(lum::tcpip::ipv4, lum::tcpip::tcp);
        client.connect(address(0x7f000001ul, port));
        address peer;
        int fd = listener.accept(peer);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(peer.get_host_address(), 0x7f000001ul);
        server.attach(fd, lum::tcpip::tcp, false, 0);
    }

    unsigned short port = 0;
    socket listener{"listener"};
};

// Everything the peer sends until it closes, or `limit` bytes.
std::string drain(socket& s, std::size_t limit = ~std::size_t(0)) {
    // The limit is tested only before each read, so the result can be longer than `limit`: with a
    // limit of 10 and 100 bytes queued, all 100 may come back. Callers that give a limit compare
    // the size, so surplus bytes show up as a failure.
    std::string got;
    char buffer[65536];
    while (got.size() < limit) {
        int n = s.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Steps of 7 run through all 26 letters, and i / 4096 moves the sequence on by one more letter per
// 4096 bytes, so a lost block shows in the comparison. Bytes 0 to 4 are a, h, o, v, c; byte 4096
// is v, where it would be u without that shift.
std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return data;
}

TEST_F(Loopback, ReceiveTimeOutsInMicroseconds) {
    socket client("client"), server("server");
    connect(client, server);
    struct {
        int line;
        unsigned long timeout_us;
        long long at_least_ms;
    } const cases[] = {
        {__LINE__, 500, 0},        // under a millisecond: a wait all the same
        {__LINE__, 20000, 19},
        {__LINE__, 300000, 299},   // longer than one slice
    };
    char c;
    for (auto const& t : cases) {
        server.set_recv_timeout(t.timeout_us);
        auto start = clock_type::now();
        // Cleared first, so that EAGAIN can only come from this read and not from the row before.
        errno = 0;
        EXPECT_EQ(server.read(&c, 1), -1) << "row " << t.line;
        EXPECT_EQ(errno, EAGAIN) << "row " << t.line;
        long long took = ms_since(start);
        EXPECT_GE(took, t.at_least_ms) << "row " << t.line;
        EXPECT_LT(took, patience_ms) << "row " << t.line;
    }
    // data already queued comes at once, time-out or not
    ASSERT_EQ(client.write("x", 1), 1);
    server.set_recv_timeout(0);
    EXPECT_EQ(server.read(&c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(Loopback, NonBlockingWishNeverWaits) {
    socket client("client"), server("server");
    connect(client, server);
    // Time-outs far beyond the patience: a read or accept that waited
    // would not answer within it.
    constexpr unsigned long beyond_patience_us = 10ul * patience_ms * 1000;
    // The value is ten times the patience, in microseconds. It has to stay finite: a future from
    // std::async waits in its destructor, so if the assertion below fails, the test can end only
    // once the waiting calls have timed out.
    server.set_recv_timeout(beyond_patience_us);
    listener.set_recv_timeout(beyond_patience_us);
    server.set_nonblocking(true);
    listener.set_nonblocking(true);
    auto answers = std::async(std::launch::async, [&] {
        char c;
        errno = 0;
        int const read = server.read(&c, 1);
        // errno belongs to the calling thread, so the worker has to save it itself, and before
        // accept can overwrite it.
        int const read_error = errno;
        address peer;
        errno = 0;
        int const accepted = listener.accept(peer);
        return std::vector<int>{read, read_error, accepted, errno};
    });
    ASSERT_EQ(answers.wait_for(patience), std::future_status::ready) << "a call waited";
    EXPECT_EQ(answers.get(), (std::vector<int>{-1, EAGAIN, -1, EAGAIN}));
    EXPECT_NE(::fcntl(server.get_fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Loopback, CloseFromAnotherThreadEndsEveryWait) {
    struct {
        int line;
        char const* what;
    } const cases[] = {{__LINE__, "read"}, {__LINE__, "accept"}, {__LINE__, "write"}};
    for (auto const& t : cases) {
        socket client("client"), server("server");
        connect(client, server);
        std::string const big = pattern(16 << 20);  // far more than the buffers hold
        socket* target = std::string(t.what) == "accept" ? &listener : &server;
        auto waiting = start_blocked([&] {
            errno = 0;
            int r;
            if (std::string(t.what) == "read") {
                char c;
                r = server.read(&c, 1);
            } else if (std::string(t.what) == "accept") {
                address peer;
                r = listener.accept(peer);
            } else {
                r = server.write(big.data(), static_cast<int>(big.size()));
            }
            return std::make_pair(r, errno);
        });
        // A wait of zero only asks for the state: timeout means that the call is still blocked, so
        // the close below really meets a waiting thread and not a call that had already returned.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "row " << t.line << ": " << t.what << " did not wait";
        target->close();
        ASSERT_EQ(waiting.wait_for(patience), std::future_status::ready) << "row " << t.line;
        auto [result, error] = waiting.get();
        // A write that moved some bytes answers their count even when a close ends it, so its
        // caller knows how much went. The waiting read and accept have nothing to count and answer
        // -1 with EBADF.
        if (std::string(t.what) == "write") {
            EXPECT_GT(result, 0) << "row " << t.line << ": the count that went";
            EXPECT_LT(result, static_cast<int>(big.size())) << "row " << t.line;
        } else {
            EXPECT_EQ(result, -1) << "row " << t.line;
            EXPECT_EQ(error, EBADF) << "row " << t.line;
        }
        // Only the accept row closes the listener. Without a new one, the connect of the write row
        // after it would have nowhere to go.
        if (target == &listener)
            SetUp();
    }
}

TEST_F(Loopback, BlockingWriteToAPeerThatPausesArrivesWhole) {
    socket client("client"), server("server");
    connect(client, server);
    std::string const data = pattern(8 << 20);
    // the peer reads nothing yet: the writer finds no room and waits
    auto writer = start_blocked([&] { return client.write(data.data(), static_cast<int>(data.size())); });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // `client` stays open, so no end of stream would stop the drain; the limit of 8388608 bytes
    // does.
    std::string got = drain(server, data.size());
    EXPECT_EQ(writer.get(), static_cast<int>(data.size()));
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(Loopback, StreamOutputToAPeerThatPausesArrivesWhole) {
    socket client("client"), server("server");
    connect(client, server);
    std::string expected;
    // the peer reads only once the writer waits for room
    auto writer = start_blocked([&] {
        for (int i = 0; i < 40000; ++i)
            client.output << "line " << i << " of a long listing\n";
        client.output.flush();
        return client.output.good();
    });
    // The stream sends each line end as CR LF, so the expected text has both where the writer put
    // only a newline. In all that is 1188890 bytes: 25 fixed ones in each line and 188890 digits.
    for (int i = 0; i < 40000; ++i)
        expected += "line " + std::to_string(i) + " of a long listing\r\n";
    std::string got = drain(server, expected.size());
    EXPECT_TRUE(writer.get());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(Loopback, SendTimeOutAnswersTheCountThatWent) {
    socket client("client"), server("server");
    connect(client, server);
    client.set_send_timeout(100000);
    std::string const data = pattern(16 << 20);
    auto start = clock_type::now();
    errno = 0;
    int sent = client.write(data.data(), static_cast<int>(data.size()));
    // Saved at once, before later calls can change it. A time-out after part of the data is told
    // twice: the result is the count and errno is EAGAIN.
    int error = errno;
    long long took = ms_since(start);
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, static_cast<int>(data.size()));
    EXPECT_EQ(error, EAGAIN);
    EXPECT_GE(took, 99);
    EXPECT_LT(took, patience_ms);
    // exactly what was counted reached the peer
    client.close();
    // The close is an orderly one: what is still queued is delivered first and then the end, which
    // lets drain run without a limit. The size must match `sent` exactly, since more would be
    // bytes the caller was not told of and fewer would be bytes lost.
    std::string got = drain(server);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(sent));
    EXPECT_TRUE(got == data.substr(0, got.size()));
}

TEST_F(Loopback, EndOfStreamAndReset) {
    {
        socket client("client"), server("server");
        connect(client, server);
        client.close();
        char c;
        EXPECT_EQ(server.read(&c, 1), 0);
    }
    {
        socket client("client"), server("server");
        connect(client, server);
        client.set_linger(true, 0);  // close with a reset
        // If the reset went unnoticed, the read would end after the patience with EAGAIN. That is
        // not among the errors accepted below, so the test would fail instead of hanging.
        server.set_recv_timeout(patience_ms * 1000ul);
        auto reader = start_blocked([&] {
            char c;
            errno = 0;
            int r = server.read(&c, 1);
            return std::make_pair(r, errno);
        });
        client.close();
        auto [r, e] = reader.get();
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(e == ECONNRESET || e == EIO || e == ENOTCONN) << e;
    }
}

TEST_F(Loopback, ConnectRefusedAndMisuse) {
    socket s("s");
    s.open(lum::tcpip::ipv4, lum::tcpip::tcp);
    try {
        // The port was free a moment ago and nobody listens on it, so the connection is refused.
        // The failed connect throws but leaves `s` open, which the "already open" rows below count
        // on.
        s.connect(address(0x7f000001ul, lum::test::free_port()));
        ADD_FAILURE() << "connected to a closed port";
    } catch (lum::tcpip::error const& e) {
        EXPECT_EQ(e.where(), "socket::connect");
        EXPECT_EQ(e.code(), ECONNREFUSED);
    }

    socket udp("udp");
    udp.open(lum::tcpip::ipv4, lum::tcpip::udp);
    socket closed("closed");
    char buffer[4];
    address from;
    lum::tcpip::address_local path;
    // `s` is an open tcp socket, `udp` an open udp one, and `closed` was never opened.
    // set_tcp_option gives set_option as its place. Nothing is sent to `udp` or `listener`, so the
    // two "address family mismatch" rows can answer only if that check comes before any wait.
    struct {
        int line;
        std::function<void()> call;
        char const* expected;
    } const cases[] = {
        {__LINE__, [&] { s.open(lum::tcpip::ipv4, lum::tcpip::tcp); }, "socket open / instance already open"},
        {__LINE__, [&] { closed.read(buffer, 4); }, "socket::read / instance closed"},
        {__LINE__, [&] { closed.write("x", 1); }, "socket::write / instance closed"},
        {__LINE__, [&] { closed.accept(from); }, "socket::accept / instance closed"},
        {__LINE__, [&] { closed.connect(from); }, "socket::connect / instance closed"},
        {__LINE__, [&] { closed.bind(from); }, "socket::bind / instance closed"},
        {__LINE__, [&] { closed.listen(1); }, "socket::listen / instance closed"},
        {__LINE__, [&] { closed.set_option(lum::tcpip::keep_alive, true); }, "socket::set_option / instance closed"},
        {__LINE__, [&] { closed.set_tcp_option(lum::tcpip::keep_idle, 5); }, "socket::set_option / instance closed"},
        {__LINE__, [&] { closed.set_linger(true, 1); }, "socket::set_linger / instance closed"},
        {__LINE__, [&] { closed.set_recv_timeout(1); }, "socket::set_recv_timeout / instance closed"},
        {__LINE__, [&] { closed.set_send_timeout(1); }, "socket::set_send_timeout / instance closed"},
        {__LINE__, [&] { s.read(buffer, 4, from); }, "socket::read / not udp socket"},
        {__LINE__, [&] { s.write(buffer, 4, from); }, "socket::write / not udp socket"},
        {__LINE__, [&] { udp.read(buffer, 4, path); }, "socket::read / address family mismatch"},
        {__LINE__, [&] { listener.accept(path); }, "socket::accept / address family mismatch"},
        {__LINE__, [&] { udp.listen(1); }, "socket::listen / not tcp socket"},
        {__LINE__, [&] { s.attach(0, lum::tcpip::tcp, false, 0); }, "socket::attach / instance already open"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(raised(c.call), c.expected) << "row " << c.line;

    // a udp write before any connect has nowhere to go
    errno = 0;
    // Misuse throws, but a failure of the sending itself is told by -1 and errno, as here.
    EXPECT_EQ(udp.write("x", 1), -1);
    EXPECT_EQ(errno, EDESTADDRREQ);
    // a socket type neither tcp nor udp
    socket packets("packets");
    packets.open(lum::tcpip::local, static_cast<lum::tcpip::types>(SOCK_SEQPACKET));
    // The -2 keeps this case apart from the -1 of a failed read. drain stops on either.
    EXPECT_EQ(packets.read(buffer, 4), -2);
    closed.close();
    closed.close();  // harmless
}

TEST_F(Loopback, DetachHandsTheDescriptorOver) {
    socket client("client"), server("server");
    connect(client, server);
    int fd = server.detach();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(server.get_fd(), -1);
    EXPECT_EQ(server.detach(), -1);
    char c;
    EXPECT_EQ(raised([&] { server.read(&c, 1); }), "socket::read / instance closed");
    ASSERT_EQ(::send(fd, "z", 1, 0), 1);  // still open for its new owner
    EXPECT_EQ(client.read(&c, 1), 1);
    EXPECT_EQ(c, 'z');
    // This constructor adopts an open descriptor, the way back from detach, so the connection goes
    // on under a new object.
    socket owner("owner", fd, lum::tcpip::tcp);
    EXPECT_EQ(owner.write("y", 1), 1);
    EXPECT_EQ(client.read(&c, 1), 1);
    EXPECT_EQ(c, 'y');
}

TEST_F(Loopback, OutputStreamTranslatesLineEndsAndGathers) {
    socket client("client"), server("server");
    connect(client, server);
    // A read that finds nothing now returns -1 at once. The test needs that to show that buffered
    // text has not been sent yet.
    server.set_nonblocking(true);
    char buffer[4096];

    client.output << "a\nb" << std::flush;
    // max turns a -1 into length 0; cast to size_t, the -1 would be a huge length.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(0, server.read(buffer, sizeof buffer)))),
              "a\r\nb");

    // 2047 characters wait in the buffer; the 2048th sends them
    client.output << std::string(2047, 'x');
    EXPECT_EQ(server.read(buffer, sizeof buffer), -1);
    // The buffer is full with the 2047 characters, so this one pushes them out and then waits in
    // the buffer itself. That is why the reads give 2047 and, after the flush, 1.
    client.output << 'y';
    int got = -1;
    auto arrived = [&] { return (got = server.read(buffer, sizeof buffer)) > 0; };
    ASSERT_TRUE(lum::test::eventually(arrived));
    EXPECT_EQ(got, 2047);
    client.output << std::flush;
    ASSERT_TRUE(lum::test::eventually(arrived));
    EXPECT_EQ(got, 1);
    EXPECT_EQ(buffer[0], 'y');

    // nothing leaves a closed socket, and the stream says so
    socket idle("idle");
    idle.output << "lost\n" << std::flush;
    EXPECT_TRUE(idle.output.bad());
}

TEST_F(Loopback, TraceNamesEveryStep) {
    lum::tcpip::socket_trace(true);
    // The capture starts before the inner block because the constructor is traced too, and it ends
    // after the block so that the steps of the destructor are in it.
    testing::internal::CaptureStdout();
    {
        socket unnamed;
        unnamed.open(lum::tcpip::ipv4, lum::tcpip::udp);
    }
    std::string out = testing::internal::GetCapturedStdout();
    lum::tcpip::socket_trace(false);
    for (char const* step : {"socket::socket: empty[", "] idle\n", "socket::open: empty[", " o:",
                             "socket::closing: empty[", "socket::close: empty[", " c:",
                             "socket::~socket: empty["})
        EXPECT_NE(out.find(step), std::string::npos) << step << " in\n" << out;
    int opened = 0, adopted = 0;
    lum::tcpip::socket_stats(opened, adopted, 0, 0);
    EXPECT_GT(opened, 0);
}

// ---------------------------------------------------------------- local

// A reader that is already waiting when its peer writes and hangs up
// must get the data, then the end.
TEST(LocalSocket, DataBeforeAHangUpIsNotLost) {
    std::string const path = "/tmp/hangup.sock";
    ::unlink(path.c_str());
    lum::tcpip::address_local where;
    ASSERT_TRUE(where.set_address(path.c_str()));
    socket listener("local");
    listener.open(lum::tcpip::local, lum::tcpip::tcp);
    listener.bind(where);
    listener.listen(1);
    // The outcome depends on whether the reader wakes between the write and the close or meets
    // both together, so one round would prove little. A wait that took the hang-up alone as the
    // end would return an empty string in the second case.
    for (int round = 0; round < 20; ++round) {
        socket client("client");
        client.open(lum::tcpip::local, lum::tcpip::tcp);
        client.connect(where);
        lum::tcpip::address_local peer;
        socket server("server", listener.accept(peer), lum::tcpip::tcp);
        auto reader = start_blocked([&] { return drain(server); });
        client.write("bye", 3);
        client.close();
        EXPECT_EQ(reader.get(), "bye") << "round " << round;
    }
}

TEST(LocalSocket, StreamAndDatagramsWithSocat) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string const stream_path = "/tmp/echo.sock";
    std::string const log_path = "/tmp/log.sock";
    std::string const log_file = "/tmp/log.out";
    lum::test::child echo("socat UNIX-LISTEN:" + stream_path + " EXEC:cat");
    lum::test::child log("socat -u UNIX-RECV:" + log_path + " CREATE:" + log_file);
    struct stat st;
    ASSERT_TRUE(lum::test::eventually([&] {
        return ::stat(stream_path.c_str(), &st) == 0 && ::stat(log_path.c_str(), &st) == 0;
    }));

    lum::tcpip::address_local echo_at;
    ASSERT_TRUE(echo_at.set_address(stream_path.c_str()));
    socket stream("stream");
    stream.open(lum::tcpip::local, lum::tcpip::tcp);
    stream.set_recv_timeout(2000000);
    stream.connect(echo_at);
    stream.output << "ping\n" << std::flush;
    char buffer[64];
    std::string got;
    while (got.size() < 6) {
        int n = stream.read(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "ping\r\n");

    // datagrams to a log socket, as to /dev/log
    lum::tcpip::address_local log_at;
    ASSERT_TRUE(log_at.set_address(log_path.c_str()));
    socket logger("sysskt");
    logger.open(lum::tcpip::local, lum::tcpip::udp);
    logger.connect(log_at);
    EXPECT_EQ(logger.write("<13>first"), 9);
    // The write before this one uses the address given to connect; this one names it itself. Each
    // answers its whole datagram: "<13>" is 4 characters, so 4 + 5 = 9 and 4 + 6 = 10. The log
    // file joins them with nothing in between.
    EXPECT_EQ(logger.write("<13>second", 10, log_at), 10);
    EXPECT_TRUE(lum::test::eventually(
        [&] { return lum::test::read_file(log_file) == "<13>first<13>second"; }))
        << lum::test::read_file(log_file);
}

// ---------------------------------------------------------------- UDP

bool udp_bound(unsigned short port) {
    // Seven bytes are used: a colon, four hex digits, a space and the NUL. Port 5000 gives ":1388
    // ", the form in which /proc/net/udp shows a local port. The colon and the space keep the
    // digits from matching inside another field.
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    return lum::test::read_file("/proc/net/udp").find(hex) != std::string::npos;
}

TEST(UdpSocket, DatagramsWithSocat) {
    unsigned short const echo_port = lum::test::free_port(SOCK_DGRAM);
    lum::test::child echo("socat UDP4-RECVFROM:" + std::to_string(echo_port) +
                          ",bind=127.0.0.1 SYSTEM:'tr a-z A-Z'");
    // UDP has no handshake: a datagram sent before socat has bound its port would be lost, and the
    // read below would time out.
    ASSERT_TRUE(lum::test::eventually([&] { return udp_bound(echo_port); }));

    socket s("udp");
    s.open(lum::tcpip::ipv4, lum::tcpip::udp);
    s.set_recv_timeout(2000000);
    s.connect(address(0x7f000001ul, echo_port));
    ASSERT_EQ(s.write("hello", 5), 5);
    char buffer[64];
    address from;
    int n = s.read(buffer, sizeof buffer, from);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "HELLO");
    EXPECT_EQ(from.get_addr_port_str(), "127.0.0.1:" + std::to_string(echo_port));

    // a sender reaches our bound socket; one read is one datagram
    unsigned short const our_port = lum::test::free_port(SOCK_DGRAM);
    socket bound("bound");
    bound.open(lum::tcpip::ipv4, lum::tcpip::udp);
    bound.bind(address(0x7f000001ul, our_port));
    bound.set_recv_timeout(2000000);
    // The && starts the second sender only after the first has succeeded, so "one" is sent ahead
    // of "two". The reads have room for 64 bytes, yet each must return 3: datagrams are not
    // joined.
    ASSERT_EQ(lum::test::run("printf 'one' | socat -u - UDP4-SENDTO:127.0.0.1:" +
                             std::to_string(our_port) + " && printf 'two' | socat -u - UDP4-SENDTO:127.0.0.1:" +
                             std::to_string(our_port)),
              0);
    n = bound.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), "one");
    n = bound.read(buffer, sizeof buffer, from);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), "two");
    EXPECT_EQ(from.get_host_address(), 0x7f000001ul);

    // a silent port: the time-out
    bound.set_recv_timeout(50000);
    errno = 0;
    EXPECT_EQ(bound.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);

    // and a wait without limit ends with a close from another thread
    bound.set_recv_timeout(0);
    auto reader = start_blocked([&] {
        errno = 0;
        int r = bound.read(buffer, sizeof buffer, from);
        return std::make_pair(r, errno);
    });
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    bound.close();
    ASSERT_EQ(reader.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(reader.get(), std::make_pair(-1, EBADF));
}

}  // namespace
