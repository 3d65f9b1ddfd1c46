// The TCP server base: one listener thread across opens and closes, the
// idle tick, failed opens, and a listener that survives what goes wrong.
#include "lum/tcpip/tcp_server.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lum/os/mutex.h"
#include "peers.h"

namespace {

using lum::tcpip::address;

class recorder : public lum::tcpip::tcp_server {
public:
    recorder() : tcp_server("rec", 5) {}
    ~recorder() override { stop(); }

    // What the next accept does instead of keeping the connection.
    enum class fault { none, tcp_error, other };
    std::atomic<fault> next_fault{fault::none};
    std::atomic<bool> tick_throws{false};

    std::atomic<int> ticks{0};
    std::atomic<int> closes_all{0};
    std::atomic<int> accepts{0};   // connections kept

    int accepted() {
        lum::os::mutex_guard g(lock_);
        return static_cast<int>(threads_.size());
    }
    std::vector<pthread_t> threads() {
        lum::os::mutex_guard g(lock_);
        return threads_;
    }
    std::string last_peer() {
        lum::os::mutex_guard g(lock_);
        return last_peer_;
    }

protected:
    void accept(int fd, address& peer) override {
        ::close(fd);
        fault f = next_fault.exchange(fault::none);
        if (f == fault::tcp_error)
            throw lum::tcpip::error("test::accept", "boom");
        if (f == fault::other)
            throw std::runtime_error("not ours");
        lum::os::mutex_guard g(lock_);
        threads_.push_back(pthread_self());
        last_peer_ = peer.get_address_str();
        ++accepts;
    }
    void accept_again() override {
        ++ticks;
        if (tick_throws.exchange(false))
            throw lum::tcpip::error("test::tick", "tock");
    }
    void close_all() override { ++closes_all; }

private:
    lum::os::mutex lock_;
    std::vector<pthread_t> threads_;
    std::string last_peer_;
};

void open_on(recorder& server, unsigned short port) {
    address here(0x7f000001ul, port);
    server.open(115, 2000, here, true, true);
}

// One connection to the port, closed again; true when it was accepted.
bool connect_to(unsigned short port) { return lum::test::listening(port); }

TEST(TcpServer, OneListenerAcrossOpensAndCloses) {
    recorder server;
    server.close();  // never opened: nothing, not even close_all
    EXPECT_EQ(server.closes_all, 0);

    unsigned short first = lum::test::free_port(), second = lum::test::free_port();
    open_on(server, first);
    ASSERT_TRUE(connect_to(first));
    ASSERT_TRUE(lum::test::eventually([&] { return server.accepted() == 1; }));
    EXPECT_EQ(server.last_peer(), "127.0.0.1");

    server.close();
    EXPECT_EQ(server.closes_all, 1);
    EXPECT_FALSE(connect_to(first));

    open_on(server, second);
    ASSERT_TRUE(connect_to(second));
    ASSERT_TRUE(lum::test::eventually([&] { return server.accepted() == 2; }));
    auto threads = server.threads();
    EXPECT_TRUE(pthread_equal(threads[0], threads[1]));

    // an open while accepting changes nothing
    open_on(server, first);
    EXPECT_FALSE(connect_to(first));
}

TEST(TcpServer, EveryOpenWakesTheListener) {
    recorder server;
    for (int round = 1; round <= 20; ++round) {
        unsigned short port = lum::test::free_port();
        open_on(server, port);
        ASSERT_TRUE(connect_to(port)) << "round " << round;
        ASSERT_TRUE(lum::test::eventually([&] { return server.accepted() == round; }))
            << "round " << round;
        server.close();
    }
}

TEST(TcpServer, FailedBindLeavesNothingOpen) {
    unsigned short taken = lum::test::free_port();
    lum::tcpip::socket holder("holder");
    holder.open(lum::tcpip::ipv4, lum::tcpip::tcp);
    holder.bind(address(0x7f000001ul, taken));
    holder.listen(1);

    recorder server;
    try {
        open_on(server, taken);
        ADD_FAILURE() << "bound a port in use";
    } catch (lum::tcpip::error const& e) {
        EXPECT_EQ(e.where(), "socket::bind");
        EXPECT_EQ(e.code(), EADDRINUSE);
    }
    // no close in between
    unsigned short free = lum::test::free_port();
    open_on(server, free);
    EXPECT_TRUE(connect_to(free));
    EXPECT_TRUE(lum::test::eventually([&] { return server.accepted() == 1; }));
}

TEST(TcpServer, TicksWhileNoConnectionArrives) {
    using clock = std::chrono::steady_clock;
    constexpr auto opened_wait = std::chrono::milliseconds(500);   // what open sets
    constexpr auto set_wait = std::chrono::milliseconds(50);
    recorder server;
    unsigned short port = lum::test::free_port();
    server.set_timeout(20000);  // before open: open sets its own 0.5 s
    auto const opened = clock::now();
    open_on(server, port);
    ASSERT_TRUE(lum::test::eventually([&] { return server.ticks > 0; }));
    EXPECT_GE(clock::now() - opened, opened_wait) << "the first tick came before open's wait";

    // from the next accept wait on, which a connection starts at once
    server.set_timeout(std::chrono::microseconds(set_wait).count());
    ASSERT_TRUE(connect_to(port));
    ASSERT_TRUE(lum::test::eventually([&] { return server.accepted() == 1; }));
    int const before = server.ticks;
    auto const counted = clock::now();
    constexpr int more = 4;
    ASSERT_TRUE(lum::test::eventually([&] { return server.ticks >= before + more; }));
    // the first of them may come at once, each later one a whole wait after it
    EXPECT_GE(clock::now() - counted, (more - 1) * set_wait) << "ticks without their waits";
}

TEST(TcpServer, ListenerReportsExceptionsAndGoesOn) {
    recorder server;
    unsigned short port = lum::test::free_port();
    open_on(server, port);
    server.set_timeout(20000);

    auto faults_then_a_connection = [&] {
        server.next_fault = recorder::fault::tcp_error;
        if (!connect_to(port) ||
            !lum::test::eventually([&] { return server.next_fault == recorder::fault::none; }))
            return false;
        server.next_fault = recorder::fault::other;
        if (!connect_to(port) ||
            !lum::test::eventually([&] { return server.next_fault == recorder::fault::none; }))
            return false;
        server.tick_throws = true;
        if (!lum::test::eventually([&] { return !server.tick_throws; }))
            return false;
        return connect_to(port) && lum::test::eventually([&] { return server.accepted() == 1; });
    };
    testing::internal::CaptureStdout();
    bool served = faults_then_a_connection();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(served) << out;

    EXPECT_NE(out.find("lum::tcpip::tcp_server: tcp error: test::accept: boom (0)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("lum::tcpip::tcp_server: UHE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lum::tcpip::tcp_server: tcp error: test::tick: tock (0)\n"), std::string::npos)
        << out;
    std::size_t restarts = 0;
    for (std::size_t at = out.find("rec: listener restarted."); at != std::string::npos;
         at = out.find("rec: listener restarted.", at + 1))
        ++restarts;
    EXPECT_EQ(restarts, 3u) << out;

    // and it still closes and opens as before
    server.close();
    unsigned short again = lum::test::free_port();
    open_on(server, again);
    EXPECT_TRUE(connect_to(again));
    EXPECT_TRUE(lum::test::eventually([&] { return server.accepted() == 2; }));
}

// A peer can make accept fail (here: no descriptor left for it); the
// service must outlast that.
TEST(TcpServer, RunningOutOfDescriptorsDoesNotEndTheService) {
    recorder server;
    unsigned short port = lum::test::free_port();
    open_on(server, port);

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    // Read while no descriptor is left: a call on the server object would
    // have the sanitizer's type check open a pipe, which then fails.
    std::atomic<int> const& accepts = server.accepts;
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // accept meets EMFILE; keep taking any descriptor an earlier test's
    // late close gives back, so none is left for it
    for (int i = 0; i < 30; ++i) {
        for (int fd; (fd = ::dup(0)) >= 0;)
            filler.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(accepts.load(), 0);

    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(lum::test::eventually([&] { return server.accepted() == 1; }));
    ::close(client);
    EXPECT_TRUE(connect_to(port));
    EXPECT_TRUE(lum::test::eventually([&] { return server.accepted() == 2; }));
}

TEST(TcpServer, DestructionEndsTheListener) {
    std::size_t before = lum::os::thread_count();
    {
        recorder server;
        open_on(server, lum::test::free_port());
        EXPECT_EQ(lum::os::thread_count(), before + 1);
    }
    EXPECT_EQ(lum::os::thread_count(), before);
}

}  // namespace
