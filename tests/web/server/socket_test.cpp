// The socket layer on its own: accepting, line reads across segments and
// at end of input, long lines, descriptors beyond the select limit, and
// the bounded stalls of blocking mode on the injected clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/checks.h"

namespace lum::web::test {
namespace {

// Filled by onAccept, which the layer calls as a plain function with no pointer to the fixture, so
// what it learns comes back through these variables. SetUp resets only the count; accept_client
// resets the sid before each connection it makes.
int acceptedSid = -1;
std::string acceptedPeer;
int acceptedCount = 0;

// Runs inside pump, on the thread of the test itself, so the three variables need no lock. The
// peer's text is copied into a string, which leaves nothing tied to the buffer passed in.
int onAccept(int sid, char* peer, int, int) {
    acceptedSid = sid;
    acceptedPeer = peer;
    ++acceptedCount;
    return 0;
}

// Gives each test a fresh socket layer with one listener on a free port. The test itself plays the
// web thread: nothing is accepted or flushed in the background unless it calls pump or one of the
// helpers that wait on a socket.
class sockets : public ::testing::Test {
protected:
    // The order matters: the allocator is opened before the socket layer, and the layer before the
    // listener. A listener that can't be opened ends the test here, since the tests below rely on
    // it.
    void SetUp() override {
        clear_log();
        acceptedCount = 0;
        bopen(nullptr, 0, B_USE_MALLOC);
        socketOpen();
        port_ = lum::test::free_port();
        listener_ = socketOpenConnection(nullptr, port_, onAccept, 0);
        ASSERT_GE(listener_, 0);
    }
    // Undoes SetUp in reverse order: the socket layer closes while the allocator is still open.
    // Going back to the system clock here keeps a test's fake clock from reaching the next test,
    // also when an ASSERT ended the test early.
    void TearDown() override {
        for (int fd : clients_)
            ::close(fd);
        socketClose();
        bclose();
        use_system_clock();
    }

    // A client connection and the layer's socket for it.
    int accept_client(int& client) {
        // Cleared first, so that a sid left by an earlier connection can't be taken for this one.
        // It stays -1 when no accept happens within the 1000 passes, and callers see that as the
        // result.
        acceptedSid = -1;
        client = connect_to(port_);
        clients_.push_back(client);
        for (int i = 0; i < 1000 && acceptedSid < 0; ++i)
            pump(10);
        return acceptedSid;
    }

    // One pass of the web thread's loop.
    void pump(int wait_ms) {
        // socketSelect is called only when nothing is ready already, so a pass with pending work
        // does not spend wait_ms first. The scheduler below gets its turn on every pass, whether
        // or not a socket had something to do.
        if (socketReady(-1) || socketSelect(-1, wait_ms) > 0)
            socketProcess(-1);
        emfSchedProcess();
    }

    // Counts lines, not occurrences: a line that holds the text twice adds one.
    int lines_with(std::string const& text) {
        int n = 0;
        for (auto const& l : log_lines())
            n += l.find(text) != std::string::npos;
        return n;
    }

    // The next line of `sid` once it is complete (pumping the loop's
    // select in between); its length, -1 when none came.
    int next_line(int sid, std::string& line) {
        // Bounded to 500 tries, so a line that never comes makes the test fail with -1 instead of
        // hanging it.
        for (int i = 0; i < 500; ++i) {
            char* text = nullptr;
            int n = socketGets(sid, &text);
            // A length of 0 is a complete empty line, so it ends the wait just as a longer one
            // does, while -1 means that the line is still incomplete. The too-long code is handed
            // on as it is, so that a test can tell it from -1. The text may be null, and what
            // socketGets gave is freed here.
            if (n >= 0 || n == SOCKET_LINE_TOO_LONG) {
                line = text ? text : "";
                bfreeSafe(text);
                return n;
            }
            // Asked only after socketGets found no line. The other way round, a last line without
            // a line end would be lost when the end of input is already known.
            if (socketEof(sid) > 0)
                return -1;
            socketSelect(sid, 10);
        }
        return -1;
    }

    // Whether at least one line holds the text; for messages that must appear but whose number
    // does not matter to the test.
    bool logged(std::string const& text) {
        for (auto const& l : log_lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Moves the fake clock on from another thread until `call` returns.
    template <typename F>
    auto with_clock_running(F call) {
        // Atomic because the advancing thread reads it while this one writes it. The fake clock
        // has to be in use before this is called. It moves 1000 ms for about each real
        // millisecond, so a limit of 20 s is passed after some 20 steps and one of 720 s after
        // some 720.
        std::atomic<bool> done{false};
        std::thread advancer([&] {
            while (!done) {
                advance_clock(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Must return for the thread to be stopped: the join comes after it, and has to happen
        // before `done` leaves the scope that the thread refers to.
        auto result = call();
        done = true;
        advancer.join();
        return result;
    }

    // Fills the kernel's buffers between `sid` and a client that does not
    // read, until a whole round takes nothing more.
    void fill_send_buffer(int sid, int client) {
        // Small buffers on both ends keep the amount to fill low. The bytes go straight to the
        // descriptor, past the layer's own output buffer, so that buffer is still empty when the
        // test writes.
        int small = 4096;
        setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        socketRec* sp = socketPtr(sid);
        setsockopt(sp->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string chunk(65536, 'z');
        // One refused send is not enough: the kernel goes on moving bytes from the sender's buffer
        // to the receiver's, which makes room again. Each round therefore sends until refused and
        // rests 20 ms, and the loop ends with a round whose first send already fails.
        for (bool took = true; took;) {
            took = false;
            while (::send(sp->fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                took = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int port_ = 0;
    int listener_ = -1;
    // The tests' ends of the connections, closed in TearDown; a test that closed one itself would
    // have its number closed twice.
    std::vector<int> clients_;
};

TEST_F(sockets, a_listener_accepts_non_blocking_sockets_that_wait_for_nothing) {
    int client;
    int sid = accept_client(client);
    ASSERT_GE(sid, 0);
    // The layer's record for the sid. Its fd is the kernel's descriptor, which is what fcntl
    // needs; the sid is a number of the layer's own.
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
    // 65536 is one past the highest port. The name in the next call ends in .invalid, a domain
    // reserved never to resolve, so that open fails at the lookup.
    EXPECT_EQ(socketOpenConnection(nullptr, 65536, onAccept, 0), -1);
    EXPECT_EQ(socketOpenConnection("no.such.host.invalid", port_ + 1, onAccept, 0), -1);
    // The listener is still open, so the two failed opens have not disturbed the highest
    // descriptor. Closing it leaves no socket at all, and the value falls to -1.
    EXPECT_GE(socketHighestFd, 0);
    socketCloseConnection(listener_);
    EXPECT_EQ(socketHighestFd, -1);
    EXPECT_EQ(socketPtr(listener_), nullptr);
    EXPECT_EQ(socketEof(listener_), -1);
}

TEST_F(sockets, a_line_end_split_across_segments_gives_the_line_and_then_an_empty_one) {
    int client;
    int sid = accept_client(client);
    // The 14 characters of the request line and its line end, but not yet the empty line that ends
    // the headers. That one follows as a segment of its own, and must come out as length 0, not as
    // -1.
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

TEST_F(sockets, lines_come_the_same_however_they_lie_in_the_input) {
    int client;
    int sid = accept_client(client);
    // more than the input ring holds, so that lines straddle its end; a
    // carriage return is dropped wherever it stands
    std::string sent;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        std::string body = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
        switch (i % 4) {
        case 0: sent += body + "\r\n"; break;
        case 1: sent += body + "\n"; break;
        case 2: sent += body.substr(0, 3) + "\r" + body.substr(3) + "\r\n"; break;
        default: sent += "\r\n"; body.clear(); break;
        }
        expected.push_back(body);
    }
    // Sent whole before the first read, about 4 KB, which the kernel's buffers take without anyone
    // reading. The loop below then asks for the lines in the order they were sent.
    send_all(client, sent);
    for (auto const& want : expected) {
        std::string line;
        ASSERT_EQ(next_line(sid, line), static_cast<int>(want.size()));
        EXPECT_EQ(line, want);
    }
}

TEST_F(sockets, end_of_input_ends_a_partial_line) {
    int client;
    int sid = accept_client(client);
    // No line end follows, and the client closes just its sending side, so the layer meets the end
    // of input with three characters in hand.
    send_all(client, "abc");
    ::shutdown(client, SHUT_WR);
    std::string line;
    EXPECT_EQ(next_line(sid, line), 3);
    EXPECT_EQ(line, "abc");
    char* none = nullptr;
    // The end of input gives up the partial line once; it does not go on to give an empty line.
    // From here on socketEof tells the end, and socketRead answers 0 for it where it would answer
    // -1 for a failure.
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
    // The limit counts the text without its line end: SOCKET_LINE_MAX characters pass even though
    // a carriage return and a newline follow them. The send after it has one character more and is
    // refused.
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
    // The kernel hands out the lowest free descriptor, so with everything up to FD_SETSIZE + 50
    // taken the connection's two ends land above that. With the usual FD_SETSIZE of 1024 the
    // filling ends at 1074 or higher, where an fd_set has no bit.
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
    // Zeroed and longer than the 5 bytes received, so the text is terminated for the string
    // comparison.
    char buf[8] = {};
    EXPECT_EQ(::recv(client, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "back\n");
    for (int fd : filler)
        ::close(fd);
}

// Connections from one address beyond its share, or beyond the whole, are
// closed at once; the others are taken, and a closed one makes room.  The
// refusals are told in one line (the rest of them counted for the next).
TEST_F(sockets, connections_beyond_an_address_share_or_the_whole_are_closed_at_once) {
    use_fake_clock();
    socketSetLimits(4, 3);  // one address gets two: half of the four
    struct row {
        int line;
        char const* from;
        bool taken;
    };
    std::vector<row> const rows = {
        {__LINE__, "127.0.0.2", true},  {__LINE__, "127.0.0.2", true},
        {__LINE__, "127.0.0.2", false},  // its share is two
        {__LINE__, "127.0.0.3", true},  {__LINE__, "127.0.0.4", true},
        {__LINE__, "127.0.0.5", false},  // four in all
    };
    std::vector<int> sids;
    for (auto const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        // The count shows an accept more surely than the sid does, which could be the same number
        // again after a close.
        int const before = acceptedCount;
        int fd = connect_from(port_, r.from);
        clients_.push_back(fd);
        if (r.taken) {
            for (int i = 0; i < 1000 && acceptedCount == before; ++i)
                pump(10);
            ASSERT_EQ(acceptedCount, before + 1);
            sids.push_back(acceptedSid);
            EXPECT_EQ(acceptedPeer, r.from);
        } else {
            // The client's connect succeeds even for a refused connection, since the kernel
            // completes it for the listen queue. The refusal shows only when the layer, given its
            // passes here, accepts and closes it.
            EXPECT_TRUE(lum::test::eventually([&] {
                pump(10);
                return peer_closed(fd);
            }));
            EXPECT_EQ(acceptedCount, before);
        }
    }
    // clients_ and rows run side by side, because the loop above added one client for each row.
    // Looking at all of them again shows that the later refusals did not close a connection taken
    // earlier.
    for (std::size_t i = 0; i < clients_.size(); ++i)
        EXPECT_EQ(peer_closed(clients_[i]), !rows[i].taken) << "row of line " << rows[i].line;
    EXPECT_EQ(lines_with("webserver: a connection from 127.0.0.2 refused: its address has its share"), 1);
    EXPECT_EQ(lines_with("refused"), 1);
    // one of 127.0.0.2's closes: it may have another
    socketCloseConnection(sids.front());
    int const before = acceptedCount;
    clients_.push_back(connect_from(port_, "127.0.0.2"));
    for (int i = 0; i < 1000 && acceptedCount == before; ++i)
        pump(10);
    EXPECT_EQ(acceptedCount, before + 1);
}

// Without a descriptor to accept with, the listener rests instead of
// turning the loop (and the log) round; it says so once, and takes the
// waiting connection once a descriptor is free and its rest is over.
TEST_F(sockets, a_listener_out_of_descriptors_rests_says_so_once_and_accepts_when_one_is_free) {
    use_fake_clock();
    // The limit belongs to the whole process, so it is put back at the end. Only the soft limit is
    // lowered, because raising a lowered hard limit again takes privilege.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Made before the descriptors run out; afterwards the client could not get one either.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    clients_.push_back(client);
    // a line through the capture first: the undefined-behaviour checks of
    // its calls need a descriptor the first time
    zel_log("descriptors: filling them");
    std::vector<int> filler;
    // Opens until the limit refuses, which leaves the process no free descriptor below 64.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds without an accept: the kernel puts the connection in the listen queue, where it
    // waits for the listener to take it.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The fake clock does not move during these passes, so the rest can't end. A listener that
    // tried again on each pass would log up to 200 lines where one is expected.
    for (int pass = 0; pass < 200; ++pass)
        pump(10);
    EXPECT_EQ(lines_with("webserver socketAccept: accept return -1"), 1);
    EXPECT_EQ(acceptedCount, 0);
    EXPECT_TRUE(socketPtr(listener_)->flags & SOCKET_FLAG_RESTING);
    ::close(filler.back());
    filler.pop_back();
    // Both conditions are needed: a descriptor was freed just above, and now the rest is over. The
    // accept then takes that one free descriptor.
    advance_clock(SOCKET_REST_MS);
    for (int i = 0; i < 1000 && acceptedCount == 0; ++i)
        pump(10);
    EXPECT_EQ(acceptedCount, 1);
    EXPECT_EQ(lines_with("webserver socketAccept: accepting again after"), 1);
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(sockets, a_blocked_send_gives_up_after_20_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    // Before blocking mode is set and before the write, so that the flush finds no room from the
    // start and has to wait.
    fill_send_buffer(sid, client);
    socketSetBlock(sid, 1);
    std::string data(4000, 'd');
    long long start = fake_now();
    // The 4000 bytes may go into the layer's own buffer without touching the kernel, so the write
    // can succeed. The flush is then what blocks; either one's failure is the result.
    int written = with_clock_running([&] {
        int n = socketWrite(sid, data.data(), static_cast<int>(data.size()), 0);
        return n < 0 ? n : socketFlush(sid);
    });
    EXPECT_EQ(written, -1);
    EXPECT_GT(fake_now() - start, SOCKET_BLOCK_LIMIT_MS);
    EXPECT_TRUE(logged("webserver: breaking blocked send socket"));
    // Giving up on the send leaves the socket in blocking mode, as it was set.
    EXPECT_TRUE(socketGetBlock(sid));
}

TEST_F(sockets, a_waiting_write_gives_up_after_120_idle_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    fill_send_buffer(sid, client);
    std::string data(10000, 'w');
    long long start = fake_now();
    // The socket stays non-blocking here; it is the last argument, 1, that makes the write wait
    // for room. Since the peer takes nothing, the whole time counts as idle.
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
    // The socket has unread input and an interest in it, so it is ready again and again, but never
    // for the event waited for. The limit has to hold although the wait keeps being woken.
    socketRegisterInterest(sp, SOCKET_EVENT_READABLE);
    send_all(client, "keeps the socket readable");
    long long start = fake_now();
    int error = 0;
    int found = with_clock_running([&] { return socketWaitForEvent(sp, SOCKET_EVENT_WRITABLE, &error); });
    EXPECT_EQ(found, -1);
    EXPECT_EQ(error, ENETDOWN);
    EXPECT_GT(fake_now() - start, SOCKET_WAIT_LIMIT_MS);
    EXPECT_TRUE(logged("webserver: breaking blocked socketWaitForEvent"));
    // The interest in writing that the wait needed is gone again, and the one registered before it
    // is kept.
    EXPECT_EQ(sp->interestMask, SOCKET_EVENT_READABLE);
}

TEST_F(sockets, a_blocked_receive_gives_up_after_20_seconds) {
    use_fake_clock();
    int client;
    int sid = accept_client(client);
    socketSetBlock(sid, 1);
    char buf[16];
    long long start = fake_now();
    // The client sends nothing and stays open, so neither data nor an end of input can end the
    // read before the limit.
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
    // Runs until everything is both handed over and received; the 10000 rounds only bound a
    // failure. One thread plays both sides, so neither may block.
    for (int round = 0; round < 10000 && (sent < static_cast<int>(data.size()) ||
                                          received.size() < data.size());
         ++round) {
        if (sent < static_cast<int>(data.size())) {
            // May take less than offered, or nothing, when the buffer is full; `sent` moves by
            // what was taken and the next round offers the rest. What the flush can't send at once
            // goes out during pump.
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
    // With all bytes out, the background flush has to have ended by itself; a flag left set would
    // mean that it still waits for room.
    EXPECT_FALSE(socketPtr(sid)->flags & SOCKET_FLAG_FLUSHING);
}

}  // namespace
}  // namespace lum::web::test
