// The socket layer on its own: accepting, line reads across segments and
// at end of input, long lines, descriptors beyond the select limit, and
// the bounded stalls of blocking mode on the injected clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <atomic>
#include <thread>

#include "fixture.h"

namespace lum::web::test {
namespace {

int acceptedSid = -1;
std::string acceptedPeer;

int onAccept(int sid, char* peer, int, int) {
    acceptedSid = sid;
    acceptedPeer = peer;
    return 0;
}

class sockets : public ::testing::Test {
protected:
    void SetUp() override {
        clear_log();
        bopen(nullptr, 0, B_USE_MALLOC);
        socketOpen();
        port_ = lum::test::free_port();
        listener_ = socketOpenConnection(nullptr, port_, onAccept, 0);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override {
        for (int fd : clients_)
            ::close(fd);
        socketClose();
        bclose();
        use_system_clock();
    }

    // A client connection and the layer's socket for it.
    int accept_client(int& client) {
        acceptedSid = -1;
        client = connect_to(port_);
        clients_.push_back(client);
        for (int i = 0; i < 1000 && acceptedSid < 0; ++i)
            pump(10);
        return acceptedSid;
    }

    void pump(int wait_ms) {
        if (socketReady(-1) || socketSelect(-1, wait_ms) > 0)
            socketProcess(-1);
    }

    // The next line of `sid` once it is complete (pumping the loop's
    // select in between); its length, -1 when none came.
    int next_line(int sid, std::string& line) {
        for (int i = 0; i < 500; ++i) {
            char* text = nullptr;
            int n = socketGets(sid, &text);
            if (n >= 0 || n == SOCKET_LINE_TOO_LONG) {
                line = text ? text : "";
                bfreeSafe(text);
                return n;
            }
            if (socketEof(sid) > 0)
                return -1;
            socketSelect(sid, 10);
        }
        return -1;
    }

    bool logged(std::string const& text) {
        for (auto const& l : log_lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Moves the fake clock on from another thread until `call` returns.
    template <typename F>
    auto with_clock_running(F call) {
        std::atomic<bool> done{false};
        std::thread advancer([&] {
            while (!done) {
                advance_clock(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto result = call();
        done = true;
        advancer.join();
        return result;
    }

    // Fills the kernel's buffers between `sid` and a client that does not
    // read, until a whole round takes nothing more.
    void fill_send_buffer(int sid, int client) {
        int small = 4096;
        setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        socketRec* sp = socketPtr(sid);
        setsockopt(sp->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string chunk(65536, 'z');
        for (bool took = true; took;) {
            took = false;
            while (::send(sp->fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                took = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int port_ = 0;
    int listener_ = -1;
    std::vector<int> clients_;
};

TEST_F(sockets, a_listener_accepts_non_blocking_sockets_that_wait_for_nothing) {
    int client;
    int sid = accept_client(client);
    ASSERT_GE(sid, 0);
    socketRec* sp = socketPtr(sid);
    EXPECT_EQ(acceptedPeer, "127.0.0.1");
    EXPECT_EQ(sp->interestMask, 0);
    EXPECT_FALSE(sp->flags & SOCKET_FLAG_LISTENING);
    EXPECT_TRUE(fcntl(sp->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(sp->fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(socketGetPort(sid), port_);
    EXPECT_TRUE(socketPtr(listener_)->flags & SOCKET_FLAG_LISTENING);
}

TEST_F(sockets, ports_beyond_65535_are_refused_and_the_last_close_clears_the_highest_descriptor) {
    EXPECT_EQ(socketOpenConnection(nullptr, 65536, onAccept, 0), -1);
    EXPECT_EQ(socketOpenConnection("no.such.host.invalid", port_ + 1, onAccept, 0), -1);
    EXPECT_GE(socketHighestFd, 0);
    socketCloseConnection(listener_);
    EXPECT_EQ(socketHighestFd, -1);
    EXPECT_EQ(socketPtr(listener_), nullptr);
    EXPECT_EQ(socketEof(listener_), -1);
}

TEST_F(sockets, a_line_end_split_across_segments_gives_the_line_and_then_an_empty_one) {
    int client;
    int sid = accept_client(client);
    send_all(client, "GET / HTTP/1.0\r\n");
    std::string line;
    EXPECT_EQ(next_line(sid, line), 14);
    EXPECT_EQ(line, "GET / HTTP/1.0");
    char* none = nullptr;
    EXPECT_EQ(socketGets(sid, &none), -1);  // nothing more yet
    send_all(client, "\r\n");
    EXPECT_EQ(next_line(sid, line), 0);
    EXPECT_EQ(line, "");
}

TEST_F(sockets, end_of_input_ends_a_partial_line) {
    int client;
    int sid = accept_client(client);
    send_all(client, "abc");
    ::shutdown(client, SHUT_WR);
    std::string line;
    EXPECT_EQ(next_line(sid, line), 3);
    EXPECT_EQ(line, "abc");
    char* none = nullptr;
    EXPECT_EQ(socketGets(sid, &none), -1);
    EXPECT_GT(socketEof(sid), 0);
    char buf[4];
    EXPECT_EQ(socketRead(sid, buf, sizeof buf), 0);
}

TEST_F(sockets, long_lines_come_whole_up_to_the_limit_and_beyond_it_are_refused) {
    int client;
    int sid = accept_client(client);
    std::string five(5000, 'l');
    send_all(client, five + "\n");
    std::string line;
    EXPECT_EQ(next_line(sid, line), 5000);
    EXPECT_EQ(line, five);
    std::string limit(SOCKET_LINE_MAX, 'm');
    send_all(client, limit + "\r\n");
    EXPECT_EQ(next_line(sid, line), SOCKET_LINE_MAX);
    send_all(client, limit + "m\n");
    EXPECT_EQ(next_line(sid, line), SOCKET_LINE_TOO_LONG);
}

TEST_F(sockets, descriptors_beyond_the_select_limit_work) {
    rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    while (filler.empty() || filler.back() < FD_SETSIZE + 50)
        filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int client;
    int sid = accept_client(client);
    ASSERT_GE(sid, 0);
    EXPECT_GT(socketPtr(sid)->fd, FD_SETSIZE);
    EXPECT_GT(socketHighestFd, FD_SETSIZE);
    send_all(client, "beyond\n");
    std::string line;
    EXPECT_EQ(next_line(sid, line), 6);
    EXPECT_EQ(line, "beyond");
    EXPECT_EQ(socketWrite(sid, "back\n", 5, 1), 5);
    EXPECT_EQ(socketFlush(sid), 0);
    char buf[8] = {};
    EXPECT_EQ(::recv(client, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "back\n");
    for (int fd : filler)
        ::close(fd);
}

TEST_F(sockets, a_blocked_send_gives_up_after_20_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    fill_send_buffer(sid, client);
    socketSetBlock(sid, 1);
    std::string data(4000, 'd');
    long long start = fake_now();
    int written = with_clock_running([&] {
        int n = socketWrite(sid, data.data(), static_cast<int>(data.size()), 0);
        return n < 0 ? n : socketFlush(sid);
    });
    EXPECT_EQ(written, -1);
    EXPECT_GT(fake_now() - start, SOCKET_BLOCK_LIMIT_MS);
    EXPECT_TRUE(logged("webserver: breaking blocked send socket"));
    EXPECT_TRUE(socketGetBlock(sid));
}

TEST_F(sockets, a_waiting_write_gives_up_after_120_idle_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    fill_send_buffer(sid, client);
    std::string data(10000, 'w');
    long long start = fake_now();
    int written = with_clock_running(
        [&] { return socketWrite(sid, data.data(), static_cast<int>(data.size()), 1); });
    EXPECT_EQ(written, -1);
    EXPECT_GE(fake_now() - start, SOCKET_WRITE_IDLE_LIMIT_MS);
}

TEST_F(sockets, a_wait_for_an_event_that_never_comes_gives_up_after_720_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    fill_send_buffer(sid, client);
    socketRec* sp = socketPtr(sid);
    socketRegisterInterest(sp, SOCKET_EVENT_READABLE);
    send_all(client, "keeps the socket readable");
    long long start = fake_now();
    int error = 0;
    int found = with_clock_running([&] { return socketWaitForEvent(sp, SOCKET_EVENT_WRITABLE, &error); });
    EXPECT_EQ(found, -1);
    EXPECT_EQ(error, ENETDOWN);
    EXPECT_GT(fake_now() - start, SOCKET_WAIT_LIMIT_MS);
    EXPECT_TRUE(logged("webserver: breaking blocked socketWaitForEvent"));
    EXPECT_EQ(sp->interestMask, SOCKET_EVENT_READABLE);
}

TEST_F(sockets, a_blocked_receive_gives_up_after_20_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    socketSetBlock(sid, 1);
    char buf[16];
    long long start = fake_now();
    int got = with_clock_running([&] { return socketRead(sid, buf, sizeof buf); });
    EXPECT_EQ(got, -1);
    EXPECT_GT(fake_now() - start, SOCKET_BLOCK_LIMIT_MS);
    EXPECT_TRUE(logged("webserver: breaking blocked receive socket"));
}

TEST_F(sockets, a_background_flush_finishes_when_the_peer_reads) {
    int client;
    int sid = accept_client(client);
    std::string data(SOCKET_OUTBUFSIZ * 40, 'q');
    int sent = 0;
    std::string received;
    char buf[65536];
    for (int round = 0; round < 10000 && (sent < static_cast<int>(data.size()) ||
                                          received.size() < data.size());
         ++round) {
        if (sent < static_cast<int>(data.size())) {
            int n = socketWrite(sid, data.data() + sent, static_cast<int>(data.size()) - sent, 0);
            ASSERT_GE(n, 0);
            sent += n;
            socketFlush(sid);
        }
        pump(1);
        ssize_t got = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0)
            received.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(received, data);
    EXPECT_FALSE(socketPtr(sid)->flags & SOCKET_FLAG_FLUSHING);
}

}  // namespace
}  // namespace lum::web::test
